// The device watcher's Linux sources: udev when it can be had, the mount
// table changing, a source that cannot be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_z85/device_events.h"
#include "tests/common_z85/discovery_fixture.h"
#include "tests/common_z85/watcher_fixture.h"

namespace {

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
