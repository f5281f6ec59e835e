// What every kvtool command that talks to a device shares: the device
// options, opening the device and reading its information, and failing with
// one line on stderr.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "common_z85/machine_context.h"

struct DeviceOptions {
    std::string device; // --device PATH: a hidraw path or sim:/path/to/socket
    bool verbose = false;
};

// Registers --device PATH and -v/--verbose (device-layer log lines on stderr).
void AddDeviceOptions(CLI::App* command, DeviceOptions& options);

struct DeviceRelease {
    void operator()(MachineContext* context) const { KV_Machine_release(context); }
};
using DeviceHandle = std::unique_ptr<MachineContext, DeviceRelease>;

// Prints "kvtool COMMAND: MESSAGE" on stderr and ends the command with `code`.
[[noreturn]] void DeviceCommandFail(const char* command, int code, const std::string& message);

// Opens the device the options name and reads its information (every client
// is accepted: kvtool is a service tool). The device must be named for now;
// finding one by itself is the next step of this function. Fails through
// DeviceCommandFail: KVTOOL_NO_DEVICE when no device is named or it cannot be
// opened, KVTOOL_FAILED when its information cannot be read.
DeviceHandle OpenDeviceForCommand(const char* command, const DeviceOptions& options);

// Device texts (GBK) for display.
std::string DeviceBoardText(const MachineContext* context);
std::string DeviceClientText(const MachineContext* context);
std::string DeviceStampText(const CalendarTime& stamp); // "" when there is none
