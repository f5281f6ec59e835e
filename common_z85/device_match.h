// What makes a device ours: its USB identifiers, and the rule that tells from
// a device path or name whether it belongs to the device.
#pragma once

#include <cstdint>

inline constexpr uint16_t KV_DEVICE_VID = 0x0416;
inline constexpr uint16_t KV_DEVICE_PID = 0xB500;

// 1 when `path` belongs to the device, else 0 (also for null). Any one of:
//   - its lower-cased form contains "vid_0416&pid_b500", the form the HID
//     interface paths of other platforms carry;
//   - it holds ":0416:b500." in any case: a Linux sysfs path through the HID
//     device, whose name is "BBBB:0416:B500.NNNN" (bus, vendor, product,
//     instance), as hot-plug events name a hidraw node;
//   - it is a simulated device's path ("sim:..."), which stands for the device.
// A bare hidraw node ("/dev/hidraw3") does not say whose it is and does not
// match; enumeration asks for the identifiers instead. Pure text, any thread.
int HidMatchesDevice(const char* path);
