// Who a device is, over time: a name that stays the same when the device is
// unplugged and plugged in again, and that two devices present at the same
// time never share. The device pages an update keeps (session/
// device_pages_store.h) are filed under it.
//
//   "usb-serial:0416:b500:SERIAL"  a USB device with a serial number (the
//                                  USB device's `serial` attribute in sysfs):
//                                  the same on every port and every computer;
//   "usb-port:BUS-PORTS"           a USB device without one: the bus and the
//                                  chain of ports it hangs on ("usb-port:1-1.4",
//                                  sysfs `busnum` and `devpath`): the same
//                                  while it is plugged into the same port;
//   "sim:/real/path/of/socket"     a simulated device: its socket's real path;
//   "path:PATH"                    anything else, or a node whose USB device
//                                  cannot be found: the path as given.
//
// Two devices without serial numbers plugged into the same port one after the
// other share the port name; so do two simulated devices started one after
// the other on the same socket. Whoever files data under the name must check
// that what it finds belongs to the device (see OwnPages_explains).
#pragma once

#include <cstdint>

enum { DEVICE_IDENTITY_SIZE = 1024 };

// The identity of the device at `path` (a hidraw node such as "/dev/hidraw3",
// or "sim:<socket>") into `out` (`size` bytes, cut to size - 1). `sysRoot`
// names the sysfs root for a hidraw node ("/sys" when null; tests pass a fake
// tree). 1, or 0 (out empty) for a null or empty path or no buffer.
int KV_Machine_deviceIdentity(const char* path, const char* sysRoot, char* out, uint32_t size);
