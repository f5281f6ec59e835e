// kvsim: a simulated device on a local socket, in the foreground until
// SIGINT or SIGTERM.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>

#include <pthread.h>

#include "sim/sim_device.h"
#include "sim/sim_image.h"
#include "tools/kvsim/options.h"

namespace {

// Runs the device until SIGINT or SIGTERM; the signals are blocked in every
// thread and taken here, so the stop runs in plain code.
int Run(const SimConfig& config) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int32_t error = SIM_OK;
    SimDevice* device = SimDevice_start(&config, &error);
    if (device == nullptr) {
        std::fprintf(stderr, "kvsim: %s: %s\n", config.socketPath, SimDevice_errorText(error));
        return 1;
    }
    if (config.storageDir != nullptr) {
        std::printf("kvsim: storage mode: drive %s; the device comes up as sim:%s once %s is "
                    "written there\n",
                    config.storageDir, config.socketPath, KV_STORAGE_SWITCH_FILE);
    }
    std::printf("kvsim: device sim:%s %s (boot version %u, flash %u bytes, %s%s)\n",
                config.socketPath, config.storageDir != nullptr ? "made" : "plugged in",
                config.bootVersion, config.flashSize,
                config.flashFile != nullptr ? "file " : "in memory",
                config.flashFile != nullptr ? config.flashFile : "");
    if (config.preset != nullptr) {
        std::printf("kvsim: flash written from preset %s\n", config.preset);
    }
    if (config.usbTiming.enabled) {
        std::printf("kvsim: USB timing: %u report(s) of 64 bytes per %u us frame each way, a "
                    "reply %u frame(s) after its request\n",
                    config.usbTiming.reportsPerFrame, config.usbTiming.frameUs,
                    config.usbTiming.replyFrames);
    }
    uint32_t bootVersion = 0;
    uint32_t flashSizeAnswer = 0;
    if (SimImage_answers(config.image, config.imageSize, &bootVersion, &flashSizeAnswer)) {
        std::printf("kvsim: device image of %u bytes: answers boot version %u and flash size "
                    "%u (0x%X)\n",
                    config.imageSize, bootVersion, flashSizeAnswer, flashSizeAnswer);
    }
    if (config.fault.kind != SIM_FAULT_NONE) {
        std::printf("kvsim: fault %s on %s\n", SimFault_kindName(config.fault.kind),
                    config.fault.command != 0 ? "the targeted command" : "every command");
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    SimDevice_stop(device);
    std::printf("kvsim: unplugged (signal %d)\n", signal);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // One line per command, visible at once even through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    CLI::App app{"kvsim: a simulated GPS camera device. It listens on a Unix socket and answers "
                 "the device's HID command set over its flash image, one 65-byte report per "
                 "datagram; hosts open it as sim:PATH. Runs in the foreground, logs one line "
                 "per command and stops cleanly (removing its socket) on SIGINT or SIGTERM."};
    app.set_version_flag("--version", "kvsim " KV_VERSION_TEXT, "print the version and exit");
    KvsimOptions options;
    AddDeviceOptions(app, options);
    AddFaultOptions(app, options);
    AddPresetOptions(app, options);
    AddStorageOptions(app, options);
    AddUsbTimingOptions(app, options);
    CLI11_PARSE(app, argc, argv);

    SimConfig config;
    std::string error;
    if (!ReadDeviceImage(&options, &error) || !MakeSimConfig(options, &config, &error)) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        return 2;
    }
    return Run(config);
}
