/*
 * Runs the simulated device for a test and links a fresh context to it through a socket in the
 * test's own folder. SetUp sets the read time-out before it starts the device; TearDown stops the
 * device and then resets the time-out. Traffic copies the recorded reports, and Commands filters
 * them down to valid host command blocks through BlockOf.
 */
#include "tests/common_z85/sim_fixture.h"

#include <cstdlib>
#include <cstring>

#include "common_z85/hid_link.h"

namespace {

bool Slow() { return std::getenv("KV_TEST_SLOW") != nullptr; }

} // namespace

uint32_t GenerousTimeoutMs() { return 30000; }
uint32_t FaultTimeoutMs() { return Slow() ? 1500 : 300; }

void SimFixture::SetUp() {
    HidLink_setReadTimeoutMs(GenerousTimeoutMs());
    StartDevice();
}

void SimFixture::TearDown() {
    StopDevice();
    HidLink_setReadTimeoutMs(0);
}

void SimFixture::StartDevice(uint32_t bootVersion, uint32_t flashSize) {
    // Lets a test call this again to restart with other values; the first call finds both pointers
    // null.
    StopDevice();
    std::string socket = dir_.file("dev.sock");
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socket.c_str();
    config.bootVersion = bootVersion;
    config.flashSize = flashSize;
    config.recordTraffic = 1;
    int32_t error = 0;
    sim_ = SimDevice_start(&config, &error);
    // A failed ASSERT leaves only this function, so a test that calls it directly carries on.
    ASSERT_NE(sim_, nullptr) << SimDevice_errorText(error);
    context_ = KV_Machine_create(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    ASSERT_NE(context_->channel, nullptr);
    context_->channel->link = HidLink_open(devicePath().c_str());
    ASSERT_NE(context_->channel->link, nullptr);
    // Set by hand, not asked from the device.
    context_->channel->bootVersion = bootVersion;
}

void SimFixture::StopDevice() {
    // The context goes first, while the device it is linked to still runs.
    KV_Machine_release(context_);
    context_ = nullptr;
    SimDevice_stop(sim_);
    sim_ = nullptr;
}

std::vector<SimReport> SimFixture::Traffic() {
    std::vector<SimReport> all(SimDevice_reportCount(sim_));
    for (uint32_t i = 0; i < all.size(); ++i) {
        SimDevice_report(sim_, i, &all[i]);
    }
    return all;
}

std::vector<CommandBlock> SimFixture::Commands() {
    std::vector<CommandBlock> blocks;
    for (const SimReport& r : Traffic()) {
        CommandBlock b = BlockOf(r);
        if (r.direction == SIM_FROM_HOST && CommandBlock_isValid(&b)) {
            blocks.push_back(b);
        }
    }
    return blocks;
}

void SimFixture::Fault(int32_t kind, uint8_t command, uint32_t value) {
    SimFault fault = {kind, command, 0, 1, value};
    SimDevice_setFault(sim_, &fault);
}

CommandBlock BlockOf(const SimReport& report) {
    CommandBlock block;
    std::memset(&block, 0, sizeof(block));
    if (report.length > 1) {
        // Byte 0 of the report is not part of the block, and longer reports are cut to the block's
        // size.
        size_t n = report.length - 1u < sizeof(block) ? report.length - 1u : sizeof(block);
        std::memcpy(&block, report.bytes + 1, n);
    }
    return block;
}
