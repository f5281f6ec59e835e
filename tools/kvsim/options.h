// Command line of kvsim: the options record, their registration and the
// translation into a simulated device's configuration. A new group of options
// adds its fields here and registers them in its own Add*Options function.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_device.h"

struct KvsimOptions {
    std::string socketPath;
    std::string flashFile;
    uint64_t flashSize = SIM_DEFAULT_FLASH_SIZE;
    uint32_t bootVersion = SIM_DEFAULT_BOOT_VERSION;
    bool quiet = false;
    std::string faultKind;
    std::string faultCommand;
    uint32_t faultSkip = 0;
    uint32_t faultTimes = 0;
    uint32_t faultValue = 0;
    std::string preset;
    std::string storageDir;
    bool usbTiming = false;
    uint32_t usbFrameUs = SIM_USB_FRAME_US;
    uint32_t usbReportsPerFrame = SIM_USB_REPORTS_PER_FRAME;
    uint32_t usbReplyFrames = SIM_USB_REPLY_FRAMES;
    std::string deviceImage;               // --device-image FILE
    std::vector<uint8_t> deviceImageBytes; // its contents (ReadDeviceImage)
};

// The device options (socket, flash, boot version, log).
void AddDeviceOptions(CLI::App& app, KvsimOptions& options);
// The fault injection options.
void AddFaultOptions(CLI::App& app, KvsimOptions& options);
// The flash contents options (--preset, --device-image).
void AddPresetOptions(CLI::App& app, KvsimOptions& options);

// Reads the file of --device-image (when given) into deviceImageBytes. false
// with a one-line reason in `error` when it cannot be read, is larger than
// SIM_IMAGE_MAX_FILE_SIZE or shorter than the image header.
bool ReadDeviceImage(KvsimOptions* options, std::string* error);
// The storage mode option (--storage-dir).
void AddStorageOptions(CLI::App& app, KvsimOptions& options);
// The pace of a USB HID endpoint (--usb-timing and its numbers).
void AddUsbTimingOptions(CLI::App& app, KvsimOptions& options);

// Fills `config` from the options (the strings and the image stay owned by `options`).
// Returns false with a one-line reason in `error` for values out of range.
bool MakeSimConfig(const KvsimOptions& options, SimConfig* config, std::string* error);
