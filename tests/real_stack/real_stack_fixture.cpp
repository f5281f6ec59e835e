/*
 * Sets up and clears what a real-stack test runs on. SetUp makes the emulated bed, StartSim
 * records simulators in sims_, and Plug puts one of them behind an emulated node. TearDown stops
 * what sims_ still holds.
 */
#include "tests/real_stack/real_stack_fixture.h"

#include <cstdlib>

#include "sim/sim_preset.h"
#include "tests/real_stack/umockdev_preload.h"

void RealStackTest::SetUp() {
    // The skip returns from this SetUp alone: bed_ stays null, and a derived SetUp runs on unless
    // it checks IsSkipped().
    if (!UmockdevPreload_skipReason().empty()) {
        GTEST_SKIP() << "no emulated USB devices here: " << UmockdevPreload_skipReason();
    }
    const char* simDir = std::getenv("KV_SIM_DIR");
    hadSimDir_ = simDir != nullptr;
    // Copied, since unsetenv may invalidate the pointer from getenv.
    simDir_ = hadSimDir_ ? simDir : "";
    unsetenv("KV_SIM_DIR");
    bed_ = std::make_unique<EmulatedBed>();
}

void RealStackTest::TearDown() {
    // The bed goes before the simulators whose sockets its nodes were given.
    bed_.reset();
    for (SimDevice* sim : sims_) {
        SimDevice_stop(sim);
    }
    sims_.clear();
    if (hadSimDir_) {
        setenv("KV_SIM_DIR", simDir_.c_str(), 1);
    }
}

std::string RealStackTest::SimSocket(const std::string& name) const { return dir_.file(name); }

SimDevice* RealStackTest::StartSim(const std::string& name, const char* preset,
                                   const char* storageDir) {
    SimConfig config;
    SimDevice_defaultConfig(&config);
    // A named string, so that the pointer in config lasts through the start.
    const std::string socket = SimSocket(name);
    config.socketPath = socket.c_str();
    config.flashSize = kRealStackFlash;
    config.preset = preset;
    config.recordTraffic = 1;
    config.storageDir = storageDir;
    int32_t error = 0;
    SimDevice* sim = SimDevice_start(&config, &error);
    EXPECT_NE(sim, nullptr) << SimDevice_errorText(error);
    if (sim != nullptr) {
        sims_.push_back(sim);
    }
    return sim;
}

EmulatedBed::Hid* RealStackTest::Plug(const HidDeviceSetup& setup, SimDevice* sim) {
    if (sim == nullptr) {
        sim = sims_.empty() ? StartSim() : sims_.front();
    }
    return bed_->PlugHid(setup, SimDevice_socketPath(sim));
}

HidDeviceSetup RealStackTest::Replugged(int times) {
    HidDeviceSetup setup;
    // Counted from the defaults: times = 2 gives node hidraw2 with minor 2.
    setup.deviceNumber += times;
    setup.hidInstance += times;
    setup.node = "hidraw" + std::to_string(times);
    setup.minor = times;
    return setup;
}

std::vector<uint8_t> RealStackTest::Flash(SimDevice* sim) {
    std::vector<uint8_t> bytes(SimDevice_flashSize(sim));
    EXPECT_EQ(SimDevice_readFlash(sim, 0, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
    return bytes;
}
