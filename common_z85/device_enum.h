// Finding the device: the list of present devices in the order they are
// tried, and connecting a device context to the first of them.
//
// The list holds, in this order:
//   1. the HID interfaces of vendor 0x0416, product 0xB500 in the order
//      hidapi's enumeration gives them (hidraw paths such as "/dev/hidraw3");
//   2. the simulated devices: the sockets in the folder named by the
//      environment variable KV_SIM_DIR (names starting with '.' skipped), in
//      byte order of their names, each as "sim:<folder>/<name>".
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

// Environment variable naming the folder of simulated devices.
inline constexpr char KV_SIM_DIR_ENV[] = "KV_SIM_DIR";

// The udev rule that gives the user at the seat access to the device.
inline constexpr char KV_UDEV_RULE_NAME[] = "60-kv-updater.rules";

enum {
    DEVICE_PATH_SIZE = 1024, // a listed path is cut to 1,023 characters
    DEVICE_BACKEND_HIDAPI = 1,
    DEVICE_BACKEND_SIM = 2,
};

struct DeviceListEntry {
    char path[DEVICE_PATH_SIZE]; // what KV_Machine_connect / HidLink_open take
    int32_t backend;             // DEVICE_BACKEND_*
};

struct DeviceList {
    DeviceListEntry* entries; // CoreAlloc'd; null when count is 0
    int32_t count;
};

// Fills `out` with the present devices (see above). `simDir` names the folder
// of simulated devices; null takes KV_SIM_DIR (none when it is unset or
// empty). A folder that cannot be read adds nothing. 1 on success (possibly
// with no entries); 0 with an empty list without `out` or memory. Free the
// list with KV_Machine_freeDeviceList. Any thread; hidapi's enumeration must
// not run on two threads at once.
int KV_Machine_listDevices(const char* simDir, DeviceList* out);
void KV_Machine_freeDeviceList(DeviceList* list);

// Whether a device path can be opened by this process: DEVICE_ACCESS_DENIED
// when the node (or the simulated device's socket) exists but the process
// lacks read and write rights on it, which on Linux means the udev rule is
// missing or the device was plugged in before the rule was installed.
enum {
    DEVICE_ACCESS_OK = 0,
    DEVICE_ACCESS_DENIED = 1,
    DEVICE_ACCESS_MISSING = 2, // gone, or not something that can be checked
};
int32_t KV_Machine_deviceAccess(const char* path);

// Results of KV_Machine_findDevice.
enum {
    KV_FIND_NONE = 0,        // no device listed; the context is left as it was
    KV_FIND_CONNECTED = 1,   // the first device is connected and its information read
    KV_FIND_NOT_READ = 2,    // its link is open but the information read failed or the
                             // client was refused (the link stays open)
    KV_FIND_BUSY = 3,        // its link is open, but another program holds its lock
                             // (device_lock.h): nothing was sent; the link stays open
    KV_FIND_NO_ACCESS = -1,  // the first device cannot be opened for lack of rights
    KV_FIND_OPEN_FAILED = -2 // the first device cannot be opened for another reason
};

// Connects the context to the first listed device (KV_Machine_openLink, which
// closes an open link first, then the information read under the device's
// lock); later devices are never tried, whatever the connect returned. Simulated devices come from
// KV_SIM_DIR. Returns KV_FIND_*. The caller serialises it with every other operation on the
// context.
int32_t KV_Machine_findDevice(MachineContext* context);

// A line for the user about a KV_FIND_* result, in English (UTF-8): "" for
// connected; the no-access line names the udev rule.
const char* KV_Machine_findResultText(int32_t result);

// The same for the window's caption, GBK, to follow the program's title for
// KV_FIND_NO_ACCESS ("   无权访问硬件！请安装60-kv-updater.rules"); "" otherwise,
// where the window shows its own connected or no-device text.
const char* KV_Machine_findResultCaption(int32_t result);
