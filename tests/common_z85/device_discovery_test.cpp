// Following the device: the handling of single events, the start-up rule, and
// end to end with the watcher, a simulated device and the storage-mode switch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "common_z85/device_discovery.h"
#include "common_z85/device_enum.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "core/task_service.h"
#include "tests/common_z85/discovery_fixture.h"
#include "tests/common_z85/sim_fixture.h"
#include "tests/core/wait_until.h"

namespace {

// What the window would show: counted on whatever thread calls.
struct Display {
    // Must be set before either callback can run, since Refresh follows it without a check; SetUp
    // does so right after the context is created.
    MachineContext* context = nullptr;
    std::atomic<int> refreshes{0};
    std::atomic<int> connectings{0};
    std::atomic<bool> connected{false};

    static void Refresh(void* user) {
        auto* d = static_cast<Display*>(user);
        // The link state is stored before the count goes up. A test that waits for a certain
        // number of refreshes can therefore read `connected` straight afterwards and get the state
        // of that refresh, not of the one before.
        d->connected = d->context->channel->link != nullptr;
        ++d->refreshes;
    }
    static void Connecting(void* user) { ++static_cast<Display*>(user)->connectings; }
};

// Builds an event as the watcher would deliver it. The whole structure is zeroed first, so fields
// not given here, such as `node`, are empty strings. Both texts must fit the event's fixed arrays,
// ending zero included.
DeviceEvent Event(int32_t kind, const char* classId, const std::string& name) {
    DeviceEvent e;
    std::memset(&e, 0, sizeof(e));
    e.kind = kind;
    std::strcpy(e.classId, classId);
    // The class is derived from the id rather than passed in, so the two cannot disagree: "hidraw"
    // and "sim" give the HID class, "mount" the volume class.
    e.deviceClass = ClassifyDeviceEvent(classId);
    std::strcpy(e.name, name.c_str());
    return e;
}

class Discovery : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so `dir_` has to stay first: the tree, the
    // environment value and `simDir_` all take their paths from it. The variable is set here,
    // before any test starts a thread.
    Discovery() : tree_(dir_.file("root")), env_(KV_SIM_DIR_ENV, dir_.file("sims")) {}

    void SetUp() override {
        HidLink_setReadTimeoutMs(GenerousTimeoutMs());
        // The folder has to exist before a simulator makes its socket in it and before Watch,
        // because a watcher whose simulator folder is missing does not report full success.
        std::filesystem::create_directories(dir_.file("sims"));
        context_ = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(context_, nullptr);
        display_.context = context_;
        StorageProbePaths paths = tree_.paths();
        KV_Machine_initDiscovery(&discovery_, context_, &paths, Display::Refresh,
                                 Display::Connecting, &display_);
    }

    // The order matters. The watcher goes first so that no further event reaches the handler, then
    // the task service, which may still hold the delayed scan, and only then the context both of
    // them use. A test that never watched, or stopped the watcher itself, leaves a null pointer
    // here.
    void TearDown() override {
        DeviceWatcher_stop(watcher_);
        TaskServiceStop();
        KV_Machine_release(context_);
        HidLink_setReadTimeoutMs(0);
    }

    // A watcher whose events go straight to the handler, as the window's
    // user-interface thread would pass them on.
    void Watch() {
        DeviceWatcherConfig config;
        DeviceWatcher_defaultConfig(&config);
        // Without udev, hardware plugged into the test machine cannot add events, and the refresh
        // counts stay exact.
        config.udev = 0;
        config.mountTable = tree_.mountTable().c_str();
        config.simDir = simDir_.c_str();
        // Result 1 means that every requested source started; a watcher with only some of them
        // would give 0 and fail the test here.
        ASSERT_EQ(RegisterDeviceEvents(&config, Handle, &discovery_, &watcher_), 1);
    }

    static void Handle(void* user, const DeviceEvent* event) {
        KV_Machine_handleDeviceEvent(static_cast<DeviceDiscovery*>(user), event);
    }

    // The bare socket path, as a simulator takes it; connecting and event names need "sim:" in
    // front, which the callers add.
    std::string Sim(const char* name) const { return simDir_ + "/" + name; }

    // The storage-mode device's drive: a removable drive with the marker,
    // mounted at "drive" when `mounted`.
    std::string StorageDrive(bool mounted) {
        // The returned folder is also handed to the simulator as its storage folder, so the switch
        // file written to the "drive" is the one the simulator sees. With `mounted` false the
        // drive is known to sysfs but absent from the mount table until the test adds it.
        tree_.AddDrive("sdz", true, "KOVEXTG ", {"sdz1"});
        std::string drive = tree_.MakeFolder("drive");
        if (mounted) {
            tree_.Mount("sdz1", drive);
        }
        return drive;
    }

    TempDir dir_;
    FakeStorageTree tree_;
    ScopedEnv env_;
    std::string simDir_ = dir_.file("sims");
    MachineContext* context_ = nullptr;
    Display display_;
    DeviceDiscovery discovery_;
    DeviceWatcher* watcher_ = nullptr;
};

// A link is opened first so that both kinds of mistake would show: a removal wrongly taken for the
// device's would close it, and an arrival wrongly taken would scan and connect again.
TEST_F(Discovery, EventsThatAreNotTheDeviceChangeNothing) {
    SimHandle sim;
    ASSERT_TRUE(sim.Start(Sim("dev.sock")));
    ASSERT_EQ(KV_Machine_connect(context_, ("sim:" + Sim("dev.sock")).c_str()), 1);
    HidLink* link = context_->channel->link;
    // A volume from a drive that is not the device.
    tree_.AddDrive("sdb", true, "SanDisk", {"sdb1"});
    std::string stick = tree_.MakeFolder("stick");
    tree_.Mount("sdb1", stick);
    // Each event misses by one thing: the volume and disk events belong to another drive, the
    // first two hidraw paths carry other vendor and product ids, and the usb path carries none.
    // The last has the device's own ids, 0416:B500, but its kind 0 is neither arrival nor removal.
    const DeviceEvent events[] = {
        Event(DEVICE_EVENT_ARRIVAL, "mount", stick),
        Event(DEVICE_EVENT_ARRIVAL, "block/partition", "/sys/devices/virtual/block/sdb/sdb1"),
        Event(DEVICE_EVENT_REMOVAL, "mount", stick),
        Event(DEVICE_EVENT_ARRIVAL, "block/disk", "/sys/devices/virtual/block/sdb"),
        Event(DEVICE_EVENT_ARRIVAL, "hidraw",
              "/sys/devices/pci0000:00/usb1/1-3/1-3:1.0/0003:046D:C52B.0006/hidraw/hidraw4"),
        Event(DEVICE_EVENT_REMOVAL, "hidraw",
              "/sys/devices/pci0000:00/usb1/1-3/1-3:1.0/0003:046D:C52B.0006/hidraw/hidraw4"),
        Event(DEVICE_EVENT_ARRIVAL, "usb", "/sys/devices/pci0000:00/usb1/1-2"),
        Event(0, "hidraw", "/sys/devices/usb1/1-2/1-2:1.0/0003:0416:B500.0005/hidraw/hidraw3"),
    };
    for (const DeviceEvent& e : events) {
        KV_Machine_handleDeviceEvent(&discovery_, &e);
    }
    KV_Machine_handleDeviceEvent(&discovery_, nullptr);
    EXPECT_EQ(display_.refreshes, 0);
    EXPECT_EQ(display_.connectings, 0);
    EXPECT_EQ(context_->channel->link, link);
    // No switch file may be written to a drive that is not the device's.
    EXPECT_TRUE(std::filesystem::is_empty(stick));
    // The one connection is the test's own from above.
    EXPECT_EQ(SimDevice_connectionCount(sim.get()), 1u);
}

TEST_F(Discovery, TheDevicesArrivalConnectsAndItsRemovalClosesTheLink) {
    SimHandle second;
    SimHandle first;
    // Started in reverse, so that name order and not start order decides which device is first.
    ASSERT_TRUE(second.Start(Sim("dev-2.sock")));
    ASSERT_TRUE(first.Start(Sim("dev-1.sock")));
    // The arrival of either interface scans; the first listed is connected.
    DeviceEvent arrival = Event(DEVICE_EVENT_ARRIVAL, "sim", "sim:" + Sim("dev-2.sock"));
    KV_Machine_handleDeviceEvent(&discovery_, &arrival);
    EXPECT_EQ(display_.refreshes, 1);
    EXPECT_TRUE(display_.connected);
    EXPECT_EQ(discovery_.lastFind.load(), KV_FIND_CONNECTED);
    // The event named dev-2, yet dev-1 got the connection: an arrival only triggers the scan, and
    // its name does not choose the device.
    EXPECT_EQ(SimDevice_connectionCount(first.get()), 1u);
    EXPECT_EQ(SimDevice_connectionCount(second.get()), 0u);

    // A hidraw removal of the device, named as udev names it.
    DeviceEvent removal =
        Event(DEVICE_EVENT_REMOVAL, "hidraw",
              "/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/0003:0416:B500.0005/hidraw/hidraw3");
    // The open link belongs to a simulated device, but this removal names a hidraw node. It still
    // closes the link, because the ids in the path are what count, not the path the link was
    // opened with.
    KV_Machine_handleDeviceEvent(&discovery_, &removal);
    EXPECT_EQ(display_.refreshes, 2);
    EXPECT_FALSE(display_.connected);
    EXPECT_EQ(context_->channel->link, nullptr);
    // Without a link a removal only refreshes.
    KV_Machine_handleDeviceEvent(&discovery_, &removal);
    EXPECT_EQ(display_.refreshes, 3);
}

TEST_F(Discovery, EndToEndASimulatorPlugsInAndOut) {
    // Watching starts before the simulator, since a socket that is already there when the watcher
    // starts brings no arrival event.
    Watch();
    SimHandle sim;
    ASSERT_TRUE(sim.Start(Sim("dev.sock")));
    ASSERT_TRUE(WaitUntil([&] { return display_.connected.load(); }));
    EXPECT_EQ(discovery_.lastFind.load(), KV_FIND_CONNECTED);
    EXPECT_EQ(SimDevice_connectionCount(sim.get()), 1u);
    sim.Stop();
    // Two refreshes in all: one for the connection, one for the removal.
    ASSERT_TRUE(WaitUntil([&] { return display_.refreshes == 2 && !display_.connected; }));
    // The handler runs on the watcher's thread, so the watcher is stopped before the link is read
    // here. Clearing the pointer keeps TearDown from stopping it a second time.
    DeviceWatcher_stop(watcher_);
    watcher_ = nullptr;
    EXPECT_EQ(context_->channel->link, nullptr);
}

TEST_F(Discovery, EndToEndAStorageModeDeviceIsSwitchedWhenMountedAndConnects) {
    std::string drive = StorageDrive(false);
    SimHandle sim;
    ASSERT_TRUE(sim.Start(Sim("dev.sock"), drive));
    Watch();
    // The desktop mounts the drive: a volume arrival.
    tree_.Mount("sdz1", drive);
    ASSERT_TRUE(WaitUntil([&] { return display_.connected.load(); }));
    // The switch is announced once, although the device shows up again afterwards as a HID device.
    EXPECT_EQ(display_.connectings, 1);
    EXPECT_EQ(ReadWholeFile(drive + "/" + KV_STORAGE_SWITCH_FILE), KV_STORAGE_SWITCH_TEXT);
    EXPECT_EQ(SimDevice_isHid(sim.get()), 1);
}

TEST_F(Discovery, StartUpWithAStorageModeDeviceConnectsLater) {
    std::string drive = StorageDrive(true);
    SimHandle sim;
    ASSERT_TRUE(sim.Start(Sim("dev.sock"), drive));
    // The postponed scan runs through the task service, so the service has to be up before
    // discovery starts.
    ASSERT_EQ(TaskServiceStart(), 1);
    // 1 says that a storage-mode device was found and the scan put off; the next test gets 0 for a
    // scan done at once.
    EXPECT_EQ(KV_Machine_startDiscovery(&discovery_), 1);
    EXPECT_EQ(display_.connectings, 1);
    // The scan is due no earlier than two seconds from now.
    EXPECT_EQ(display_.refreshes, 0);
    // No watcher runs in this test, so the refresh can only come from the postponed scan. The
    // larger limit leaves ample room for its delay.
    ASSERT_TRUE(WaitUntil([&] { return display_.refreshes == 1; }, 30000));
    EXPECT_TRUE(display_.connected);
    EXPECT_EQ(ReadWholeFile(drive + "/" + KV_STORAGE_SWITCH_FILE), KV_STORAGE_SWITCH_TEXT);
}

TEST_F(Discovery, StartUpWithoutAStorageModeDeviceScansAtOnce) {
    SimHandle sim;
    ASSERT_TRUE(sim.Start(Sim("dev.sock")));
    // Neither a watcher nor the task service runs, so the scan, the connection and the refresh
    // must all have happened by the time the call returns.
    EXPECT_EQ(KV_Machine_startDiscovery(&discovery_), 0);
    EXPECT_EQ(display_.connectings, 0);
    EXPECT_EQ(display_.refreshes, 1);
    EXPECT_TRUE(display_.connected);
}

} // namespace
