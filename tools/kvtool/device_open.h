// What every kvtool command that talks to a device shares: the device
// options, opening the device and reading its information, and failing with
// one line on stderr.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "common_z85/machine_context.h"

struct DeviceOptions {
    std::string device; // --device PATH: a hidraw path or sim:/path/to/socket; empty: the
                        // first device found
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

// Opens the device the options name, or else the first device found (the
// order of KV_Machine_listDevices), takes its lock (common_z85/device_lock.h)
// for as long as the handle lives, and reads its information (every client
// is accepted: kvtool is a service tool). The path used goes to `usedPath`
// when given. Fails through DeviceCommandFail: KVTOOL_NO_DEVICE when no
// device is found or it cannot be opened (naming the udev rule when the user
// lacks the rights), KVTOOL_DEVICE_BUSY ("device busy", nothing sent) when
// another program holds the device, KVTOOL_FAILED when the lock cannot be
// had or its information cannot be read (naming the step that failed).
DeviceHandle OpenDeviceForCommand(const char* command, const DeviceOptions& options,
                                  std::string* usedPath = nullptr);

// The one-line reason why `path` could not be opened: the rights hint with
// the udev rule's name, or a plain "cannot open".
std::string DeviceOpenFailureText(const std::string& path);

// "the device did not answer (read the client page at 0x1F000)": the failed
// step noted on the context, for a failed information read or write.
std::string DeviceFailureText(const MachineContext* context);

// Device texts (GBK) for display.
std::string DeviceBoardText(const MachineContext* context);
std::string DeviceClientText(const MachineContext* context);
std::string DeviceStampText(const CalendarTime& stamp); // "" when there is none
