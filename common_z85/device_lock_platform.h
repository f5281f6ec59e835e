// Inside the device lock (device_lock.h): what differs between the
// platforms. One implementation each: device_lock_posix.cpp (flock on the
// hidraw node, or on the lock file of a simulated device) and
// device_lock_win.cpp (LockFileEx on a lock file: beside a simulated device's
// socket, or in the private temporary folder for a HID interface, whose path
// cannot carry a lock).
#pragma once

#include <cstdint>

// The file locked for a HID device path (not a simulated one) into `out`
// (`size` bytes). 1, or 0 (empty) when it cannot be named.
int DeviceLock_nodeFile(const char* devicePath, char* out, uint32_t size);
