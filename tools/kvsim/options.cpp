#include "tools/kvsim/options.h"

#include <cstdio>
#include <cstdlib>

#include "common_z85/kv_protocol.h"
#include "sim/sim_image.h"
#include "sim/sim_preset.h"

namespace {

struct CommandName {
    const char* name;
    uint8_t code;
};

const CommandName kCommandNames[] = {
    {"erase", CMD_ERASE},
    {"read", CMD_READ},
    {"write", CMD_WRITE},
    {"finish", CMD_FINISH},
    {"boot-version", CMD_BOOT_VERSION},
    {"refuse", CMD_REFUSE},
    {"flash-size", CMD_FLASH_SIZE},
};

// A command name or code ("write", "0xF3", "243"); -1 when unknown.
int ParseCommand(const std::string& text) {
    for (const CommandName& c : kCommandNames) {
        if (text == c.name) {
            return c.code;
        }
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value == 0 || value > 0xFF) {
        return -1;
    }
    return static_cast<int>(value);
}

} // namespace

void AddDeviceOptions(CLI::App& app, KvsimOptions& options) {
    app.add_option("-s,--socket", options.socketPath,
                   "Socket path to listen on; hosts open the device as sim:PATH")
        ->type_name("PATH")
        ->required();
    app.add_option("--flash", options.flashFile,
                   "Keep the flash image in FILE (created erased when missing; an existing "
                   "file must have the flash size), so that it survives restarts. "
                   "Default: in memory")
        ->type_name("FILE");
    app.add_option("--flash-size", options.flashSize,
                   "Flash size reported by 0xFB, a multiple of 4096 up to 1GiB "
                   "(units: k, m, g as powers of 1024)")
        ->transform(CLI::AsSizeValue(false))
        ->default_str("8MiB");
    app.add_option("--boot-version", options.bootVersion,
                   "Boot loader version reported by 0xF7 (1046 and above report a "
                   "status word that the host checks)")
        ->default_str("1046");
    app.add_flag("-q,--quiet", options.quiet, "Do not log one line per command");
}

void AddFaultOptions(CLI::App& app, KvsimOptions& options) {
    app.add_option("--fault", options.faultKind,
                   "Inject a fault: no-reply, bad-sum, bad-tag, bad-count (0x16 instead of "
                   "0x17), short-reply, status, close-after, slow-reply, flip-byte (a write is "
                   "stored with one byte inverted and still acknowledged)")
        ->type_name("KIND")
        ->group("Fault injection");
    app.add_option("--fault-command", options.faultCommand,
                   "Command the fault targets: erase, read, write, finish, boot-version, "
                   "refuse, flash-size or a code such as 0xF3. Default: every command")
        ->type_name("COMMAND")
        ->group("Fault injection");
    app.add_option("--fault-skip", options.faultSkip,
                   "Targeted commands let through before the fault hits")
        ->group("Fault injection");
    app.add_option("--fault-times", options.faultTimes,
                   "Targeted commands the fault hits (0: every one)")
        ->group("Fault injection");
    app.add_option("--fault-value", options.faultValue,
                   "short-reply: datagram bytes (default 20); status: status word "
                   "(default 1); close-after: reports moved before the connection closes, "
                   "the command report included (default 1); slow-reply: delay in ms; flip-byte: "
                   "offset of the inverted byte in the written range")
        ->group("Fault injection");
}

void AddPresetOptions(CLI::App& app, KvsimOptions& options) {
    std::string help = "Write a ready-made flash image at start (replacing what --flash FILE "
                       "holds):";
    for (int32_t i = 0; i < SimPreset_count(); ++i) {
        help += std::string("\n  ") + SimPreset_name(i) + ": " + SimPreset_description(i);
    }
    app.add_option("--preset", options.preset, help)->type_name("NAME")->group("Flash contents");
    app.add_option("--device-image", options.deviceImage,
                   "Become the device a device image describes (written after --preset): "
                   "the boot version and flash size it answers, which override "
                   "--boot-version and the flash size reported, and the pages its flash "
                   "holds; the flash it holds stays --flash-size. A device image is what the "
                   "fuzz target of the device side takes (format: sim/sim_image.h)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
        ->group("Flash contents");
}

bool ReadDeviceImage(KvsimOptions* options, std::string* error) {
    options->deviceImageBytes.clear();
    if (options->deviceImage.empty()) {
        return true;
    }
    FILE* file = std::fopen(options->deviceImage.c_str(), "rb");
    if (file == nullptr) {
        *error = "--device-image: cannot open " + options->deviceImage;
        return false;
    }
    std::vector<uint8_t>& bytes = options->deviceImageBytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 &&
           bytes.size() <= SIM_IMAGE_MAX_FILE_SIZE) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || bytes.size() > SIM_IMAGE_MAX_FILE_SIZE || bytes.size() < SIM_IMAGE_HEADER_SIZE) {
        *error = "--device-image: " + options->deviceImage +
                 (failed ? " cannot be read"
                  : bytes.size() < SIM_IMAGE_HEADER_SIZE
                      ? " is shorter than the 8-byte header"
                      : " is larger than " + std::to_string(SIM_IMAGE_MAX_FILE_SIZE) + " bytes");
        bytes.clear();
        return false;
    }
    return true;
}

void AddStorageOptions(CLI::App& app, KvsimOptions& options) {
    app.add_option("--storage-dir", options.storageDir,
                   std::string("Start in storage mode: DIR stands for the removable drive, and "
                               "the socket appears only once ") +
                       KV_STORAGE_SWITCH_FILE + " holding \"" + KV_STORAGE_SWITCH_TEXT +
                       "\" is written into DIR")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory)
        ->group("Storage mode");
}

void AddUsbTimingOptions(CLI::App& app, KvsimOptions& options) {
    const char* group = "USB timing";
    auto* timing = app.add_flag("--usb-timing", options.usbTiming,
                                "Pace the reports like a full-speed USB HID interrupt endpoint: "
                                "one 64-byte report per 1 ms frame in each direction, a reply no "
                                "earlier than the frame after its request, so that an update "
                                "takes as long as on a real device")
                       ->group(group);
    app.add_option("--usb-frame-us", options.usbFrameUs,
                   "With --usb-timing: frame length in microseconds (1 to 1000000)")
        ->default_str(std::to_string(SIM_USB_FRAME_US))
        ->needs(timing)
        ->group(group);
    app.add_option("--usb-reports-per-frame", options.usbReportsPerFrame,
                   "With --usb-timing: reports per frame in each direction (1 to 1000)")
        ->default_str(std::to_string(SIM_USB_REPORTS_PER_FRAME))
        ->needs(timing)
        ->group(group);
    app.add_option("--usb-reply-frames", options.usbReplyFrames,
                   "With --usb-timing: frames from a request to its reply at the earliest "
                   "(0 to 1000)")
        ->default_str(std::to_string(SIM_USB_REPLY_FRAMES))
        ->needs(timing)
        ->group(group);
}

bool MakeSimConfig(const KvsimOptions& options, SimConfig* config, std::string* error) {
    SimDevice_defaultConfig(config);
    config->socketPath = options.socketPath.c_str();
    config->flashFile = options.flashFile.empty() ? nullptr : options.flashFile.c_str();
    if (options.flashSize == 0 || options.flashSize % FLASH_SECTOR_SIZE != 0 ||
        options.flashSize > SIM_MAX_FLASH_SIZE) {
        *error = "--flash-size must be a multiple of 4096 between 4KiB and 1GiB";
        return false;
    }
    config->flashSize = static_cast<uint32_t>(options.flashSize);
    config->bootVersion = options.bootVersion;
    config->logCommands = options.quiet ? 0 : 1;
    config->storageDir = options.storageDir.empty() ? nullptr : options.storageDir.c_str();
    config->usbTiming.enabled = options.usbTiming ? 1 : 0;
    config->usbTiming.frameUs = options.usbFrameUs;
    config->usbTiming.reportsPerFrame = options.usbReportsPerFrame;
    config->usbTiming.replyFrames = options.usbReplyFrames;
    if (options.usbTiming && (options.usbFrameUs < 1 || options.usbFrameUs > SIM_USB_MAX_FRAME_US ||
                              options.usbReportsPerFrame < 1 ||
                              options.usbReportsPerFrame > SIM_USB_MAX_REPORTS_PER_FRAME ||
                              options.usbReplyFrames > SIM_USB_MAX_REPLY_FRAMES)) {
        *error = "--usb-frame-us must be 1 to 1000000, --usb-reports-per-frame 1 to 1000 and "
                 "--usb-reply-frames 0 to 1000";
        return false;
    }
    if (!options.preset.empty()) {
        int32_t preset = SimPreset_find(options.preset.c_str());
        if (preset < 0) {
            *error = "unknown --preset: " + options.preset + " (see --help)";
            return false;
        }
        if (config->flashSize < SimPreset_minFlashSize(preset)) {
            *error = "--preset " + options.preset + " needs a flash of at least " +
                     std::to_string(SimPreset_minFlashSize(preset)) + " bytes";
            return false;
        }
        config->preset = options.preset.c_str();
    }
    if (!options.deviceImageBytes.empty()) {
        config->image = options.deviceImageBytes.data();
        config->imageSize = static_cast<uint32_t>(options.deviceImageBytes.size());
    }
    if (options.faultKind.empty()) {
        return true;
    }
    int32_t kind = SimFault_kindFromName(options.faultKind.c_str());
    if (kind < 0) {
        *error = "unknown --fault kind: " + options.faultKind;
        return false;
    }
    config->fault.kind = kind;
    if (!options.faultCommand.empty()) {
        int code = ParseCommand(options.faultCommand);
        if (code < 0) {
            *error = "unknown --fault-command: " + options.faultCommand;
            return false;
        }
        config->fault.command = static_cast<uint8_t>(code);
    }
    config->fault.skip = options.faultSkip;
    config->fault.times = options.faultTimes;
    config->fault.value = options.faultValue;
    return true;
}
