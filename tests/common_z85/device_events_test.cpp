// Event classes and the device watcher: simulated devices coming and going.
// The watcher's Linux sources (udev, the mount table) are tested in
// device_events_mount_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "common_z85/device_enum.h"
#include "common_z85/device_events.h"
#include "tests/common_z85/discovery_fixture.h"
#include "tests/common_z85/watcher_fixture.h"

namespace {

struct ClassCase {
    const char* id;
    int32_t expected;
};

TEST(ClassifyDeviceEvent, GuidsAndThisPlatformsSources) {
    const ClassCase cases[] = {
        {"A5DCBF10-6530-11D2-901F-00C04FB951ED", DEVICE_CLASS_USB},
        {"{53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}", DEVICE_CLASS_VOLUME},
        {"53f56307-b6bf-11d0-94f2-00a0c91efb8b", DEVICE_CLASS_DISK},
        {"{4d1e55b2-f16f-11cf-88cb-001111000030}", DEVICE_CLASS_HID},
        {"AD498944-762F-11D0-8DCB-00C04FC3358C", DEVICE_CLASS_NETWORK},
        {"usb", DEVICE_CLASS_USB},
        {"block/partition", DEVICE_CLASS_VOLUME},
        {"mount", DEVICE_CLASS_VOLUME},
        {"block/disk", DEVICE_CLASS_DISK},
        {"hidraw", DEVICE_CLASS_HID},
        {"sim", DEVICE_CLASS_HID},
        {"net", DEVICE_CLASS_NETWORK},
        // Anything unknown counts as a volume.
        {"4D1E55B2-F16F-11CF-88CB-001111000031", DEVICE_CLASS_VOLUME},
        {"{4D1E55B2-F16F-11CF-88CB-001111000030", DEVICE_CLASS_VOLUME},
        {"input", DEVICE_CLASS_VOLUME},
        {"", DEVICE_CLASS_VOLUME},
    };
    for (const ClassCase& c : cases) {
        EXPECT_EQ(ClassifyDeviceEvent(c.id), c.expected) << c.id;
    }
    EXPECT_EQ(ClassifyDeviceEvent(nullptr), DEVICE_CLASS_VOLUME);
    EXPECT_STREQ(DeviceClass_name(DEVICE_CLASS_HID), "HID");
    EXPECT_STREQ(DeviceClass_name(0), "?");
}

TEST_F(Watcher, SimulatedDevicesArriveAndGo) {
    SimHandle before;
    ASSERT_TRUE(before.Start(dir_.file("before.sock")));
    ASSERT_EQ(Start(0, "", dir_.path()), 1);
    std::string name = "sim:" + dir_.file("dev.sock");
    SimHandle sim;
    ASSERT_TRUE(sim.Start(dir_.file("dev.sock")));
    ASSERT_TRUE(events_.WaitFor(DEVICE_EVENT_ARRIVAL, DEVICE_CLASS_HID, name));
    sim.Stop();
    ASSERT_TRUE(events_.WaitFor(DEVICE_EVENT_REMOVAL, DEVICE_CLASS_HID, name));
    // A plain file is no device.
    WriteWholeFile(dir_.file("note.txt"), "x");
    before.Stop();
    ASSERT_TRUE(
        events_.WaitFor(DEVICE_EVENT_REMOVAL, DEVICE_CLASS_HID, "sim:" + dir_.file("before.sock")));
    DeviceWatcher_stop(watcher_);
    watcher_ = nullptr;
    // Exactly one arrival and one removal of the device: the private name its
    // socket is made under never shows, nor does the file.
    EXPECT_EQ(events_.Count(name), 2);
    for (const DeviceEvent& e : events_.Events()) {
        EXPECT_STREQ(e.classId, "sim");
        EXPECT_STREQ(e.node, e.name);
        EXPECT_EQ(std::string(e.name).find("note.txt"), std::string::npos);
    }
}

} // namespace
