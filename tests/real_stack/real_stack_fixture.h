// Base of the real-stack tests: an emulated bed (emulated_bed.h) and
// simulated devices behind its nodes, in a folder of the test. A test skips,
// saying why, where umockdev cannot run. KV_SIM_DIR is unset meanwhile, so
// that only the emulated devices are found.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_device.h"
#include "tests/real_stack/emulated_bed.h"
#include "tests/support/temp_dir.h"

// Flash size of the simulated devices behind the nodes.
inline constexpr uint32_t kRealStackFlash = 2 * 1024 * 1024;

class RealStackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A simulated device (its socket in the test's folder, which is no
    // KV_SIM_DIR) with `preset` on a 2 MiB flash, recording its traffic.
    // `storageDir`: it starts in storage mode (sim_device.h).
    SimDevice* StartSim(const std::string& name = "dev.sock", const char* preset = "p502-l5",
                        const char* storageDir = nullptr);
    std::string SimSocket(const std::string& name = "dev.sock") const;
    // The device appears with `sim` (default: the first started) behind it.
    EmulatedBed::Hid* Plug(const HidDeviceSetup& setup = {}, SimDevice* sim = nullptr);
    // What a replug of the first device is: the same port, new numbers and node.
    static HidDeviceSetup Replugged(int times = 1);

    std::vector<uint8_t> Flash(SimDevice* sim);

    TempDir dir_;
    std::unique_ptr<EmulatedBed> bed_;
    std::vector<SimDevice*> sims_;

private:
    bool hadSimDir_ = false;
    std::string simDir_;
};
