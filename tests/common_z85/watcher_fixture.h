// The device watcher under test: started with the sources a test names, its
// events recorded, stopped at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common_z85/device_events.h"
#include "tests/common_z85/discovery_fixture.h"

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
