// Whose is a device path: the interface-path rule, the Linux sysfs rule and
// simulated devices.
#include <gtest/gtest.h>

#include "common_z85/device_match.h"

namespace {

struct MatchCase {
    const char* path;
    int expected;
};

TEST(HidMatchesDevice, TellsTheDevicesPathsFromOthers) {
    const MatchCase cases[] = {
        {"\\\\?\\hid#vid_0416&pid_b500#7&2f3a1b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 1},
        // The vendor and product part in upper case.
        {"\\\\?\\HID#VID_0416&PID_B500#7&2F3A1B&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}", 1},
        {"\\\\?\\hid#vid_0416&pid_b501#7&2f3a1b&0&0000", 0},
        {"\\\\?\\hid#vid_0417&pid_b500#7&2f3a1b&0&0000", 0},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:0416:B500.0005/hidraw/hidraw3",
         1},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:0416:b500.0005/hidraw/hidraw3",
         1},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/0003:046D:C52B.0006/hidraw/hidraw4",
         0},
        {"/sys/devices/virtual/misc/0003:0416:B5000.0001", 0},
        // A bare node says nothing about whose it is.
        {"/dev/hidraw3", 0},
        {"sim:/tmp/kv/dev.sock", 1},
        {"", 0},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(HidMatchesDevice(c.path), c.expected) << c.path;
    }
    EXPECT_EQ(HidMatchesDevice(nullptr), 0);
}

} // namespace
