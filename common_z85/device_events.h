// Device arrival and removal events, and the watcher that produces them.
//
// The watcher turns what this machine reports into arrival and removal events
// of five device classes and hands each to a callback on a thread of its own
// (the window moves them to its user-interface thread). Its sources:
//   - a udev monitor on the "hidraw" (class 4, HID) and "block" (class 2 for
//     a partition, class 3 for a whole disk) subsystems, with the events udev
//     has finished with (nodes made, rights given);
//   - the mount table: a filesystem mounted or unmounted is a volume
//     (class 2), since a drive can be written only once it is mounted;
//   - the folder of simulated devices (KV_SIM_DIR): a socket that appears or
//     goes is a HID device (class 4), named "sim:<folder>/<name>".
#pragma once

#include <cstdint>

// The interface classes, numbered in the order they are registered.
enum {
    DEVICE_CLASS_USB = 1,
    DEVICE_CLASS_VOLUME = 2,
    DEVICE_CLASS_DISK = 3,
    DEVICE_CLASS_HID = 4,
    DEVICE_CLASS_NETWORK = 5,
};

// Classifies a class identifier: one of the interface class GUIDs
// ("4D1E55B2-F16F-11CF-88CB-001111000030", any case, braces allowed), or the
// name of this platform's source: "usb" 1; "block/partition" and "mount" 2;
// "block/disk" 3; "hidraw" and "sim" 4; "net" 5. Anything else (null too)
// counts as 2.
int32_t ClassifyDeviceEvent(const char* classId);

// Short English name of a class ("HID", "volume"...), "?" outside 1..5.
const char* DeviceClass_name(int32_t deviceClass);

enum {
    DEVICE_EVENT_ARRIVAL = 1,
    DEVICE_EVENT_REMOVAL = 2,
    DEVICE_EVENT_NAME_SIZE = 1024, // names and nodes are cut to 1,023 characters
    DEVICE_CLASS_ID_SIZE = 32,
};

struct DeviceEvent {
    int32_t kind;                       // DEVICE_EVENT_ARRIVAL or _REMOVAL
    int32_t deviceClass;                // 1..5, ClassifyDeviceEvent of classId
    char classId[DEVICE_CLASS_ID_SIZE]; // "hidraw", "block/disk", "mount", "sim"
    char name[DEVICE_EVENT_NAME_SIZE];  // the interface's name, what HidMatchesDevice
                                        // judges: the sysfs path of a hidraw or block
                                        // device, a mount point, "sim:<socket path>"
    char node[DEVICE_EVENT_NAME_SIZE];  // what to open: "/dev/hidraw3", "/dev/sdb1",
                                        // the mounted source, "sim:<socket path>"
};

// Called on the watcher's thread, one event at a time, in the order they
// came. It may do anything but stop the watcher.
using DeviceEventCallback = void (*)(void* user, const DeviceEvent* event);

// The sources, as bits.
enum {
    DEVICE_SOURCE_UDEV = 1,
    DEVICE_SOURCE_MOUNTS = 2,
    DEVICE_SOURCE_SIM = 4,
};

// Environment variable naming the file whose presence says that the udev
// daemon runs (its control socket); unset or empty: UDEV_CONTROL_DEFAULT.
// Test beds that emulate devices without a daemon name a file of their own.
inline constexpr char KV_UDEV_CONTROL_ENV[] = "KV_UDEV_CONTROL";
inline constexpr char UDEV_CONTROL_DEFAULT[] = "/run/udev/control";

struct DeviceWatcherConfig {
    int32_t udev;            // 1: watch hidraw and block through udev
    const char* udevControl; // null: KV_UDEV_CONTROL, else UDEV_CONTROL_DEFAULT. Without
                             // this file udev counts as not running and is not watched
    const char* mountTable;  // null: /proc/self/mounts; "": no mount watch. Another
                             // regular file is watched for being rewritten (tests)
    const char* simDir;      // null: KV_SIM_DIR (no watch when unset or empty)
};

// udev on (its control file from KV_UDEV_CONTROL), the default mount table,
// KV_SIM_DIR.
void DeviceWatcher_defaultConfig(DeviceWatcherConfig* config);

struct DeviceWatcher;

// Starts watching (`config` null: the defaults). Returns 1 when every source
// asked for runs; 0 when one or more could not be had (each is logged; udev
// is missing in containers without a udev daemon) and the others still
// deliver. `*watcher` receives the watcher, or null when nothing could be
// watched, without a callback, or without memory. Stop it with
// DeviceWatcher_stop; until then `user` must stay valid.
int RegisterDeviceEvents(const DeviceWatcherConfig* config, DeviceEventCallback callback,
                         void* user, DeviceWatcher** watcher);

// The sources that run (DEVICE_SOURCE_* bits); 0 for null.
uint32_t DeviceWatcher_sources(const DeviceWatcher* watcher);

// Ends the thread and frees everything; no callback runs after it returns.
// Not from the callback. Null is ignored.
void DeviceWatcher_stop(DeviceWatcher* watcher);
