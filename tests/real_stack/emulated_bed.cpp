/*
 * Builds sysfs records as text, feeds them to umockdev and answers the device nodes behind them.
 * Nearly all work on the test bed goes through Run, which queues it for the bed's GLib thread and
 * blocks until it is done. Plugging attaches the node's ioctl handler before adding the records,
 * as adding sends the uevents and a listener may open the node at once. Unplugging sends its
 * events while the sysfs entries still exist and removes them afterwards. Hid and Drive objects
 * stay in their lists after unplugging, so pointers handed out stay valid until the bed is
 * destroyed.
 */
#include "tests/real_stack/emulated_bed.h"

#include <fcntl.h>
#include <glib.h>
#include <linux/cdrom.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common_z85/device_events.h"

namespace {

// The bus number is appended directly, giving ".../usb1". The leading "/sys" is four characters,
// which is what the substr(4) calls strip for the records.
const char kUsbRoot[] = "/sys/devices/pci0000:00/0000:00:14.0/usb";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Output beyond 1023 characters is cut without notice. UsbText joins the manufacturer, product
    // and serial with + rather than passing them through here.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        text += Format("%02X", b);
    }
    return text;
}

// The USB device and its first interface, as umockdev-record writes them.
std::string UsbText(const std::string& path, int bus, int device, const std::string& manufacturer,
                    const std::string& product, const std::string& serial, int interfaceClass) {
    // The path must start with "/sys" and end in the USB name, as the interface's name is taken
    // from its last part: "1-1" gives "1-1:1.0". The minor number allots 128 devices to each bus,
    // so device 2 on bus 1 gets 1 and device 3 on bus 2 gets 130. Both records end in a blank
    // line, so that a further record can be appended.
    std::string devicePath = path.substr(4); // umockdev's records start at /devices
    return Format("P: %s\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=416/b500/100\n"
                  "E: BUSNUM=%03d\nE: DEVNUM=%03d\n"
                  "A: idVendor=0416\nA: idProduct=b500\nA: bcdDevice=0100\n",
                  devicePath.c_str(), bus, device) +
           "A: manufacturer=" + manufacturer + "\nA: product=" + product + "\nA: serial=" + serial +
           Format("\nA: busnum=%d\nA: devnum=%d\nA: speed=12\nA: dev=189:%d\n\n", bus, device,
                  (bus - 1) * 128 + device - 1) +
           Format("P: %s/%s:1.0\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=%d/0/0\n"
                  "A: bInterfaceNumber=00\nA: bInterfaceClass=%02x\nA: bNumEndpoints=02\n\n",
                  devicePath.c_str(), path.substr(path.rfind('/') + 1).c_str(), interfaceClass,
                  interfaceClass);
}

} // namespace

// The thread starts last because it uses the context and the loop, and because changing the
// environment while another thread reads it is not safe.
EmulatedBed::EmulatedBed() {
    testbed_ = umockdev_testbed_new();
    char* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    const std::string control = root_ + "/udev-control";
    if (FILE* f = std::fopen(control.c_str(), "w")) {
        std::fclose(f);
    }
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{KV_UDEV_CONTROL_ENV, control},
          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root_ + "/no-system-bus"}}) {
        const char* old = std::getenv(name.c_str());
        if (old != nullptr) {
            // The old value is copied before setenv, which may invalidate the pointer getenv
            // returned. Names that had no value go to a separate list, so that the destructor
            // unsets them instead of leaving them empty.
            savedEnv_.push_back({name, old});
        } else {
            unsetEnv_.push_back(name);
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    // The folder has to exist first: WriteMounts skips writing silently when it cannot open its
    // file.
    g_mkdir_with_parents((root_ + "/proc/self").c_str(), 0755);
    WriteMounts();
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { Loop(); });
}

// Teardown runs in a fixed order: handlers are detached before the objects behind them go, the
// testbed is released on its own thread, and the environment is restored once that thread has
// ended.
EmulatedBed::~EmulatedBed() {
    Run([this] {
        for (auto& hid : hids_) {
            umockdev_testbed_detach_ioctl(testbed_, hid->node.c_str(), nullptr);
            hid->hidraw.reset();
        }
        for (const auto& [node, handler] : disks_) {
            umockdev_testbed_detach_ioctl(testbed_, node.c_str(), nullptr);
            g_object_unref(handler);
        }
        disks_.clear();
        g_object_unref(testbed_); // removes its folder and unsets UMOCKDEV_DIR
        testbed_ = nullptr;
        // Quitting from inside the loop makes sure it is running. A quit that came before
        // g_main_loop_run would be lost and the join would wait forever. The loop returns after
        // the current callback, so Run still gets its completion signal.
        g_main_loop_quit(loop_);
    });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    for (const auto& [name, value] : savedEnv_) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    for (const std::string& name : unsetEnv_) {
        unsetenv(name.c_str());
    }
}

void EmulatedBed::Loop() {
    // GLib sources created on this thread without a context of their own attach to the thread's
    // default, so this makes them run in this loop rather than in the process's main context.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
}

// Drains the whole queue, so a later invocation may find it empty and simply end. Each Run
// schedules its own invocation, hence the source removes itself.
int EmulatedBed::RunQueued(void* self) {
    auto* bed = static_cast<EmulatedBed*>(self);
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> guard(bed->lock_);
            if (bed->queue_.empty()) {
                break;
            }
            work = std::move(bed->queue_.front());
            bed->queue_.pop_front();
        }
        // Runs with the lock released, since the queued wrapper takes the same lock to report
        // completion and would otherwise deadlock.
        work();
    }
    return G_SOURCE_REMOVE;
}

void EmulatedBed::Run(std::function<void()> work) {
    // On the bed's own thread the work runs directly: waiting would block the loop that has to do
    // it. Unplug takes this way when a report count triggers it.
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return;
    }
    bool finished = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // References to the caller's locals are fine here because Run does not return before
        // finished is set. The flag is set under the lock as the wrapper's last use of those
        // locals.
        queue_.push_back([this, &work, &finished] {
            work();
            std::lock_guard<std::mutex> inner(lock_);
            finished = true;
            done_.notify_all();
        });
    }
    g_main_context_invoke(context_, RunQueued, this);
    std::unique_lock<std::mutex> guard(lock_);
    // The condition covers work that was done before the wait began as well as spurious wake-ups.
    done_.wait(guard, [&] { return finished; });
}

void EmulatedBed::AddFromString(const std::string& text) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        // g_error ends the process, so a bad description stops the test at once and callers have
        // no result to check.
        g_error("emulated bed: %s", error != nullptr ? error->message : "bad description");
    }
}

EmulatedBed::Hid* EmulatedBed::PlugHid(const HidDeviceSetup& setup, const std::string& simSocket) {
    auto device = std::make_unique<Hid>();
    Hid* hid = device.get();
    hid->setup = setup;
    hid->node = "/dev/" + setup.node;
    // With the default setup this is ".../usb1/1-1", and the next levels add "1-1:1.0" and
    // "0003:0416:B500.0001".
    const std::string usb = Format("%s%d/%s", kUsbRoot, setup.busNumber, setup.usbName.c_str());
    const std::string interface = usb + "/" + setup.usbName + ":1.0";
    const std::string hidDevice = interface + Format("/0003:0416:B500.%04X", setup.hidInstance);
    hid->sysPath = hidDevice + "/hidraw/" + setup.node;
    // Kept parent first; Unplug walks the list backwards so that children go before their parents.
    hid->devices = {usb, interface, hidDevice, hid->sysPath};
    const std::string name = setup.manufacturer + " " + setup.product;
    // Drops the bus number and dash, so "1-1" gives "usb-0000:00:14.0-1/input0" and "1-1.2" keeps
    // "1.2". This assumes a one-digit bus number.
    const std::string phys = Format("usb-0000:00:14.0-%s/input0", setup.usbName.substr(2).c_str());
    // 3 is the USB interface class for HID.
    std::string text = UsbText(usb, setup.busNumber, setup.deviceNumber, setup.manufacturer,
                               setup.product, setup.serial, 3);
    text += "P: " + hidDevice.substr(4) +
            "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\nE: HID_ID=0003:00000416:0000B500\n"
            "E: HID_NAME=" +
            name + "\nE: HID_PHYS=" + phys + "\nE: HID_UNIQ=" + setup.serial +
            "\nE: MODALIAS=hid:b0003g0001v00000416p0000B500\n"
            "H: report_descriptor=" +
            Hex(HidrawNode::ReportDescriptor()) + "\n\n";
    // hidapi finds the HID device through the node's "device" link, as in
    // the kernel's sysfs. No "N:" line: the node is made here, ready before
    // umockdev sends the "add" uevents (which it does while adding).
    text += "P: " + hid->sysPath.substr(4) + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" +
            setup.node + Format("\nA: dev=240:%d\nL: device=../..\n", setup.minor);
    Run([&] {
        g_mkdir_with_parents((root_ + "/dev").c_str(), 0755);
        // The node is created under the bed's root folder, while umockdev's attach and detach
        // calls take the plain "/dev/..." path.
        hid->hidraw = std::make_unique<HidrawNode>(root_ + hid->node, simSocket,
                                                   HidrawIdentity{name, phys, setup.serial});
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed_, hid->node.c_str(), hid->hidraw->Handler(),
                                           &error)) {
            g_error("emulated bed: %s", error != nullptr ? error->message : "attach failed");
        }
        AddFromString(text);
        hid->plugged = true;
    });
    // Growing the vector moves the unique_ptr, not the Hid it owns, so the returned pointer stays
    // good.
    hids_.push_back(std::move(device));
    return hid;
}

void EmulatedBed::Unplug(Hid* device) {
    Run([&] {
        // A second call does nothing, which matters when a test unplugs a device that its report
        // count has already unplugged.
        if (!device->plugged) {
            return;
        }
        device->plugged = false;
        // The node fails first, so a program woken by the events below no longer finds a working
        // device.
        device->hidraw->Unplug();
        // Two passes rather than one: every "remove" event is sent while all the paths are still
        // in sysfs, and only then are they deleted.
        for (auto it = device->devices.rbegin(); it != device->devices.rend(); ++it) {
            umockdev_testbed_uevent(testbed_, it->c_str(), "remove");
        }
        for (auto it = device->devices.rbegin(); it != device->devices.rend(); ++it) {
            umockdev_testbed_remove_device(testbed_, it->c_str());
        }
    });
}

void EmulatedBed::UnplugAfterReports(Hid* device, uint32_t reports) {
    Run([&] { device->hidraw->SetAfterReports(reports, [this, device] { Unplug(device); }); });
}

std::string EmulatedBed::MountTable() const { return root_ + "/proc/self/mounts"; }

void EmulatedBed::WriteMounts() {
    std::string table = "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n";
    for (const auto& drive : drives_) {
        // The default disk yields a line starting "/dev/sdkv1", the first partition. An unplugged
        // drive stays in the list but drops out of the table.
        if (drive->plugged && !drive->setup.mountPoint.empty()) {
            table += "/dev/" + drive->setup.disk + "1 " + drive->setup.mountPoint +
                     " vfat rw,nosuid,nodev,relatime 0 0\n";
        }
    }
    // Replaced whole, as the kernel's table changes at once.
    const std::string temporary = MountTable() + ".new";
    if (FILE* f = std::fopen(temporary.c_str(), "w")) {
        std::fputs(table.c_str(), f);
        std::fclose(f);
        std::rename(temporary.c_str(), MountTable().c_str());
    }
}

EmulatedBed::Drive* EmulatedBed::PlugDrive(const DriveSetup& setup, bool mounted) {
    auto owned = std::make_unique<Drive>();
    Drive* drive = owned.get();
    drive->setup = setup;
    if (!mounted) {
        // Clears the drive's own copy of the setup; the empty mount point is what keeps it out of
        // the mount table.
        drive->setup.mountPoint.clear();
    }
    const std::string usb = Format("%s1/%s", kUsbRoot, setup.usbName.c_str());
    const std::string interface = usb + "/" + setup.usbName + ":1.0";
    const std::string scsi = interface + "/host7/target7:0:0/7:0:0:0";
    const std::string disk = scsi + "/block/" + setup.disk;
    const std::string partition = disk + "/" + setup.disk + "1";
    drive->devices = {usb, interface, scsi, disk, partition};
    // Interface class 8 is USB mass storage. Drives sit on bus 1, in the path as well as in the
    // record.
    std::string text = UsbText(usb, 1, setup.deviceNumber, "Corvella", "KV Storage", "KV000001", 8);
    // SCSI inquiry strings have fixed widths, 8 characters for the vendor and 16 for the model,
    // which is why the model and the default vendor end in spaces.
    text += "P: " + scsi.substr(4) +
            "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: type=0\nA: vendor=" + setup.vendor +
            "\nA: model=KV Flash Disk   \nA: rev=1.00\n\n";
    // Sizes in sysfs count 512-byte sectors, so the disk has 32 MiB. The partition starts at 2048
    // and has 63488 sectors, ending exactly at the disk's 65536.
    text += "P: " + disk.substr(4) + "\nN: " + setup.disk +
            "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk" + "\nE: DEVNAME=/dev/" + setup.disk +
            "\nE: ID_BUS=usb\nA: removable=1\nA: size=65536" +
            Format("\nA: dev=8:%d", setup.minor) + "\nL: device=../..\n\n";
    text += "P: " + partition.substr(4) + "\nN: " + setup.disk + "1\nE: SUBSYSTEM=block" +
            "\nE: DEVTYPE=partition\nE: DEVNAME=/dev/" + setup.disk +
            "1\nA: partition=1\nA: start=2048\nA: size=63488" +
            Format("\nA: dev=8:%d\n", setup.minor + 1);
    Run([&] {
        const std::string node = "/dev/" + setup.disk;
        // One handler serves each disk node for the bed's lifetime. UnplugDrive leaves it
        // attached, so plugging a drive with the same disk name again reuses it.
        if (disks_.count(node) == 0) {
            UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
            g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnDiskIoctl), this);
            GError* error = nullptr;
            if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler, &error)) {
                g_error("emulated bed: %s", error != nullptr ? error->message : "attach failed");
            }
            disks_[node] = handler;
        }
        AddFromString(text); // also sends the "add" uevents
        // umockdev links every block device into /sys/block; the kernel only
        // the disks.
        unlink((root_ + "/sys/block/" + setup.disk + "1").c_str());
        drive->plugged = true;
    });
    drives_.push_back(std::move(owned));
    // Has to follow both the push_back and the plugged flag, as the table is built from them. The
    // partition is thus listed as mounted only after its "add" events went out.
    WriteMounts();
    return drive;
}

void EmulatedBed::UnplugDrive(Drive* drive) {
    Run([&] {
        if (!drive->plugged) {
            return;
        }
        drive->plugged = false;
        for (auto it = drive->devices.rbegin(); it != drive->devices.rend(); ++it) {
            umockdev_testbed_uevent(testbed_, it->c_str(), "remove");
        }
        // umockdev leaves the /sys/block link it made.
        unlink((root_ + "/sys/block/" + drive->setup.disk).c_str());
        for (auto it = drive->devices.rbegin(); it != drive->devices.rend(); ++it) {
            umockdev_testbed_remove_device(testbed_, it->c_str());
        }
    });
    // Comes after the flag is cleared, so the mount entry disappears after the device does. On a
    // repeated call it writes the same table again.
    WriteMounts();
}

// The disk's node takes the eject request as the SCSI disk driver does.
int EmulatedBed::OnDiskIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* bed = static_cast<EmulatedBed*>(self);
    unsigned long request = umockdev_ioctl_client_get_request(client);
    {
        // Requests are recorded on the bed's thread and read from others, so the list needs the
        // lock. Refused requests are recorded too.
        std::lock_guard<std::mutex> guard(bed->lock_);
        bed->diskRequests_.push_back(request);
    }
    if (request == CDROMEJECT) {
        umockdev_ioctl_client_complete(client, 0, 0);
    } else {
        // ENOTTY is the usual error for an ioctl that a device does not support.
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    // TRUE tells umockdev that the request has been answered here.
    return TRUE;
}

// Takes the lock directly instead of going through Run, and returns a copy that later requests do
// not change.
std::vector<unsigned long> EmulatedBed::DiskRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    return diskRequests_;
}
