// A simulated device on a thread of the test process, a device context whose
// channel is linked to it over "sim:", and helpers to look at the traffic.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_z85/machine_context.h"
#include "sim/sim_device.h"
#include "tests/support/temp_dir.h"

// Read time-outs: generous for exchanges that must succeed, short for the
// ones a fault leaves waiting (longer under the sanitizers).
uint32_t GenerousTimeoutMs();
uint32_t FaultTimeoutMs();

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // (Re)starts the simulated device with this boot version and flash size,
    // recording traffic, and links a fresh context to it.
    void StartDevice(uint32_t bootVersion = SIM_DEFAULT_BOOT_VERSION,
                     uint32_t flashSize = SIM_DEFAULT_FLASH_SIZE);
    void StopDevice();

    ReportChannel* channel() { return context_->channel; }
    std::string devicePath() const { return "sim:" + dir_.file("dev.sock"); }

    // Every recorded report; Clear forgets them.
    std::vector<SimReport> Traffic();
    void ClearTraffic() { SimDevice_clearReports(sim_); }
    // Recorded reports from the host that carry a valid command block.
    std::vector<CommandBlock> Commands();

    // Sets a fault on `command` (0: any) for the next matching command.
    void Fault(int32_t kind, uint8_t command, uint32_t value = 0);

    TempDir dir_;
    SimDevice* sim_ = nullptr;
    MachineContext* context_ = nullptr;
};

// The block carried by a recorded report (zero-filled when short).
CommandBlock BlockOf(const SimReport& report);
