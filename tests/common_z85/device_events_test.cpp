// Event classes and the device watcher: its sources, simulated devices coming
// and going, the mount table changing, a clean stop.
#include <gtest/gtest.h>

#include <string>

#include "common_z85/device_enum.h"
#include "common_z85/device_events.h"
#include "tests/common_z85/discovery_fixture.h"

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

class Watcher : public ::testing::Test {
protected:
    void TearDown() override { DeviceWatcher_stop(watcher_); }

    int Start(int32_t udev, const std::string& mountTable, const std::string& simDir) {
        DeviceWatcherConfig config;
        DeviceWatcher_defaultConfig(&config);
        config.udev = udev;
        config.mountTable = mountTable.c_str();
        config.simDir = simDir.c_str();
        return RegisterDeviceEvents(&config, EventRecorder::Callback, &events_, &watcher_);
    }

    TempDir dir_;
    EventRecorder events_;
    DeviceWatcher* watcher_ = nullptr;
};

TEST_F(Watcher, EverySourceStartsAndStopsCleanly) {
    // udev is missing in a container without its daemon: the watcher says so
    // (result 0) and runs with the other sources.
    DeviceWatcherConfig config;
    DeviceWatcher_defaultConfig(&config);
    config.simDir = dir_.path().c_str();
    int all = RegisterDeviceEvents(&config, EventRecorder::Callback, &events_, &watcher_);
    ASSERT_NE(watcher_, nullptr);
    uint32_t sources = DeviceWatcher_sources(watcher_);
    EXPECT_EQ(sources & (DEVICE_SOURCE_MOUNTS | DEVICE_SOURCE_SIM),
              static_cast<uint32_t>(DEVICE_SOURCE_MOUNTS | DEVICE_SOURCE_SIM));
    EXPECT_EQ(all, (sources & DEVICE_SOURCE_UDEV) != 0 ? 1 : 0);
    DeviceWatcher_stop(watcher_);
    watcher_ = nullptr;
}

TEST_F(Watcher, ASourceThatCannotBeHadIsReported) {
    EXPECT_EQ(Start(0, "", dir_.file("missing")), 0);
    EXPECT_EQ(watcher_, nullptr);
    EXPECT_EQ(Start(0, "", dir_.path()), 1);
    EXPECT_EQ(DeviceWatcher_sources(watcher_), static_cast<uint32_t>(DEVICE_SOURCE_SIM));
    DeviceWatcher_stop(watcher_);
    watcher_ = nullptr;
    EXPECT_EQ(Start(0, dir_.file("missing/mounts"), dir_.path()), 0);
    EXPECT_EQ(DeviceWatcher_sources(watcher_), static_cast<uint32_t>(DEVICE_SOURCE_SIM));
    DeviceWatcher_stop(watcher_);
    EXPECT_EQ(RegisterDeviceEvents(nullptr, nullptr, nullptr, &watcher_), 0);
    EXPECT_EQ(watcher_, nullptr);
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

TEST_F(Watcher, AMountIsAVolumeArrivalAndAnUnmountItsRemoval) {
    FakeStorageTree tree(dir_.path());
    ASSERT_EQ(Start(0, tree.mountTable(), ""), 1);
    std::string drive = tree.MakeFolder("my drive");
    tree.Mount("sdz1", drive);
    ASSERT_TRUE(events_.WaitFor(DEVICE_EVENT_ARRIVAL, DEVICE_CLASS_VOLUME, drive));
    std::vector<DeviceEvent> events = events_.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(tree.devNode("sdz1"), events.back().node);
    EXPECT_STREQ(events.back().classId, "mount");
    // proc, there from the start, never shows.
    EXPECT_EQ(events_.Count("/proc"), 0);

    WriteWholeFile(tree.mountTable(), "proc /proc proc rw 0 0\n");
    ASSERT_TRUE(events_.WaitFor(DEVICE_EVENT_REMOVAL, DEVICE_CLASS_VOLUME, drive));
    EXPECT_EQ(events_.Count("/proc"), 0);
}

} // namespace
