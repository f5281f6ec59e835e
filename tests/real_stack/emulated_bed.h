// A umockdev test bed with emulated 0416:b500 devices: for each, the USB
// device, its HID interface, the HID device (uevent with HID_ID, HID_NAME and
// HID_UNIQ, and the report descriptor) and its hidraw child with the node
// /dev/hidrawN (hidraw_node.h), with a simulated device (sim/) answering
// behind the node. Also a USB storage drive of the same family (its disk and
// partition, /sys/block, the mount table) for the storage-mode start.
//
// The bed lives in this process (which must run under umockdev's preload
// library, umockdev_preload.h) and in every program it starts: they inherit
// UMOCKDEV_DIR and LD_PRELOAD. It sets KV_UDEV_CONTROL to a file of its own,
// so that the device watcher counts udev as running, and points
// DBUS_SYSTEM_BUS_ADDRESS to a bus that is not there, so that no eject ever
// reaches a real drive through udisks. Both are restored when the bed goes.
//
// umockdev's objects and the nodes live on a GLib thread of the bed; every
// member hands its work to that thread and waits for it, so any thread may
// call them (one at a time).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/real_stack/hidraw_node.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

// One plugged 0416:b500 device. A replug is a new device with other names
// (as the kernel gives them): another USB device number, HID instance and
// hidraw node.
struct HidDeviceSetup {
    std::string usbName = "1-1"; // sysfs name of the USB device (port path)
    int busNumber = 1;
    int deviceNumber = 2;
    int hidInstance = 1;          // the HID device is "0003:0416:B500.<instance, 4 hex>"
    std::string node = "hidraw0"; // /dev/<node>
    int minor = 0;                // of the node (major 240)
    std::string manufacturer = "Corvella";
    std::string product = "KV GPS";
    std::string serial = "KV000001";
};

// A storage drive of the same family, as the device shows up before it is
// asked to switch: a removable SCSI disk with one partition, mounted.
struct DriveSetup {
    std::string usbName = "1-2";
    int deviceNumber = 5;
    std::string disk = "sdkv"; // /dev/<disk>, partition /dev/<disk>1
    int minor = 32;            // of the disk (major 8); the partition's is the next
    std::string vendor = "KOVEXTG ";
    std::string mountPoint; // an existing folder standing for the mounted drive
};

class EmulatedBed {
public:
    struct Hid {
        HidDeviceSetup setup;
        std::string node;                 // "/dev/hidraw0"
        std::string sysPath;              // the hidraw device: what a hot-plug event names
        std::vector<std::string> devices; // sysfs paths, top down
        std::unique_ptr<HidrawNode> hidraw;
        bool plugged = false;
    };
    struct Drive {
        DriveSetup setup;
        std::vector<std::string> devices; // sysfs paths, top down
        bool plugged = false;
    };

    EmulatedBed();
    ~EmulatedBed();
    EmulatedBed(const EmulatedBed&) = delete;
    EmulatedBed& operator=(const EmulatedBed&) = delete;

    // The device appears (sysfs, node, then the "add" uevents top down) with
    // the simulated device at `simSocket` behind its node.
    Hid* PlugHid(const HidDeviceSetup& setup, const std::string& simSocket);
    // It goes: its node fails as an unplugged one does (hidraw_node.h), the
    // "remove" uevents go out bottom up and its devices leave sysfs.
    void Unplug(Hid* device);
    // Unplugs `device` as soon as `reports` more output reports have reached
    // it (on the bed's thread, right after the last write returned).
    void UnplugAfterReports(Hid* device, uint32_t reports);

    // The drive appears (sysfs, /sys/block/<disk>, nodes, uevents) and, when
    // `mounted`, its partition is listed in the mount table at the setup's
    // mount point.
    Drive* PlugDrive(const DriveSetup& setup, bool mounted);
    void UnplugDrive(Drive* drive);
    // The requests the emulated disk node got (CDROMEJECT...), in order.
    std::vector<unsigned long> DiskRequests();

    // The emulated mount table (/proc/self/mounts in the bed). Written at
    // start (empty) so that a device watcher started afterwards watches it.
    std::string MountTable() const;

    const std::string& Root() const { return root_; }

private:
    void Run(std::function<void()> work);
    void Loop();
    static int RunQueued(void* self);
    void AddFromString(const std::string& text);
    void WriteMounts();

    UMockdevTestbed* testbed_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::string root_;
    std::vector<std::unique_ptr<Hid>> hids_;
    std::vector<std::unique_ptr<Drive>> drives_;
    static int OnDiskIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    std::map<std::string, UMockdevIoctlBase*> disks_; // disk node -> its ioctl handler
    std::vector<std::pair<std::string, std::string>> savedEnv_;
    std::vector<std::string> unsetEnv_;

    std::mutex lock_;
    std::condition_variable done_;
    std::deque<std::function<void()>> queue_;
    std::vector<unsigned long> diskRequests_;
};
