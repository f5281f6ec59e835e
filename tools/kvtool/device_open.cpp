/*
 * Takes a command from its options to a connected session and turns each way this can fail into
 * one stderr line and an exit code. ConnectForCommand settles the path, checks the session's
 * context and connects; OpenDeviceForCommand also demands that the information was read. Both end
 * the command by an exception, whereas OpenDeviceOrSay hands code and reason back, so a run over
 * several devices can go on. Failure texts are asked for after the attempt, since they describe
 * its outcome.
 */
#include "tools/kvtool/device_open.h"

#include <cstdio>

#include "common_z85/device_enum.h"
#include "common_z85/device_failure.h"
#include "common_z85/kv_info.h"
#include "core/log.h"
#include "core/text_codec.h"
#include "tools/kvtool/exit_codes.h"

namespace {

int StderrLogSink(void*, const char* file, int line, const char* function, int, int level,
                  const char* text) {
    return std::fprintf(stderr, "[%8s][%5d][%20s][%s]: %s\n", file, line, function,
                        LogLevelName(level), text);
}

} // namespace

// Leaves by throwing CommandExit, so nothing after a call runs; a caller holding something with a
// manual release, such as a DeviceList, has to release it first.
void DeviceCommandFail(const char* command, int code, const std::string& message) {
    std::fprintf(stderr, "kvtool %s: %s\n", command, message.c_str());
    throw CommandExit{code};
}

std::string DeviceOpenFailureText(const std::string& path) {
    // The rights are looked up after the open has failed, only to pick the wording; any other
    // access result gives the plain text.
    if (KV_Machine_deviceAccess(path.c_str()) == DEVICE_ACCESS_DENIED) {
        return path + ": " + KV_Machine_findResultText(KV_FIND_NO_ACCESS);
    }
    return "cannot open the device " + path;
}

SessionOptions ServiceSessionOptions() {
    SessionOptions options;
    options.acceptEveryClient = 1; // kvtool is a service tool
    options.checkVersionOnConnect = 0;
    options.watchDevices = 0;
    options.followDevices = 0;
    options.holdDeviceLock = 1; // one writer for the whole command
    return options;
}

void SetCommandLog(const DeviceOptions& options) {
    LogSetSink(options.verbose ? StderrLogSink : nullptr, nullptr);
}

std::vector<std::string> EveryDevicePath(const char* command) {
    DeviceList list;
    if (!KV_Machine_listDevices(nullptr, &list)) {
        DeviceCommandFail(command, KVTOOL_FAILED, "out of memory");
    }
    std::vector<std::string> paths;
    for (int32_t i = 0; i < list.count; ++i) {
        paths.push_back(list.entries[i].path);
    }
    // Freed before the empty check, because DeviceCommandFail throws past anything below it; the
    // paths are std::string copies and outlive the list.
    KV_Machine_freeDeviceList(&list);
    if (paths.empty()) {
        DeviceCommandFail(command, KVTOOL_NO_DEVICE,
                          "no device found: plug the devices in (simulated ones: set KV_SIM_DIR "
                          "to the folder of their sockets)");
    }
    return paths;
}

int OpenDeviceOrSay(const std::string& path, UpdateSession& session, std::string* why) {
    MachineContext* context = session.Device();
    // Tested before Connect: a session without a context or channel is reported as out of memory
    // and the device is not tried.
    if (context == nullptr || context->channel == nullptr) {
        *why = "out of memory";
        return KVTOOL_FAILED;
    }
    int32_t result = session.Connect(path);
    if (result == KV_FIND_CONNECTED) {
        return KVTOOL_OK;
    }
    if (result == KV_FIND_BUSY) {
        *why = "device busy: another program is using it; nothing was sent to it";
        return KVTOOL_DEVICE_BUSY;
    }
    // With connected and busy dealt with, anything but KV_FIND_NOT_READ counts as a failed open.
    // KV_FIND_NOT_READ falls through to the text that takes the failed step from the context.
    if (result != KV_FIND_NOT_READ) {
        *why = DeviceOpenFailureText(path);
        return KVTOOL_NO_DEVICE;
    }
    *why = "the device information cannot be read: " + DeviceFailureText(context);
    return KVTOOL_FAILED;
}

int32_t ConnectForCommand(const char* command, const DeviceOptions& options, UpdateSession& session,
                          std::string* usedPath) {
    SetCommandLog(options);
    std::string path = options.device;
    if (path.empty()) {
        DeviceList list;
        if (!KV_Machine_listDevices(nullptr, &list)) {
            DeviceCommandFail(command, KVTOOL_FAILED, "out of memory");
        }
        if (list.count > 0) {
            // Copied into path before the list is freed. An empty list leaves path empty, which
            // the check after the release turns into KVTOOL_NO_DEVICE.
            path = list.entries[0].path;
        }
        KV_Machine_freeDeviceList(&list);
        if (path.empty()) {
            DeviceCommandFail(command, KVTOOL_NO_DEVICE,
                              "no device found: plug one in, or name one with --device PATH (a "
                              "simulated one as sim:/path/to/socket, or set KV_SIM_DIR)");
        }
    }
    if (usedPath != nullptr) {
        *usedPath = path;
    }
    MachineContext* context = session.Device();
    if (context == nullptr || context->channel == nullptr) {
        DeviceCommandFail(command, KVTOOL_FAILED, "out of memory");
    }
    int32_t result = session.Connect(path);
    if (result == KV_FIND_BUSY) {
        DeviceCommandFail(command, KVTOOL_DEVICE_BUSY,
                          "device busy: another program is using " + path +
                              "; nothing was sent to it (try again when it has finished)");
    }
    // KV_FIND_NOT_READ is passed on as a return value, so the caller decides whether unread
    // information matters; OpenDeviceForCommand treats it as a failure.
    if (result != KV_FIND_CONNECTED && result != KV_FIND_NOT_READ) {
        DeviceCommandFail(command, KVTOOL_NO_DEVICE, DeviceOpenFailureText(path));
    }
    return result;
}

MachineContext* OpenDeviceForCommand(const char* command, const DeviceOptions& options,
                                     UpdateSession& session, std::string* usedPath) {
    // A local path lets the failure message name the device even when usedPath is null; usedPath
    // itself is written only on success.
    std::string path;
    if (ConnectForCommand(command, options, session, &path) != KV_FIND_CONNECTED) {
        DeviceCommandFail(command, KVTOOL_FAILED,
                          "the device information of " + path +
                              " cannot be read: " + DeviceFailureText(session.Device()));
    }
    if (usedPath != nullptr) {
        *usedPath = path;
    }
    return session.Device();
}

std::string DeviceFailureText(const MachineContext* context) {
    char text[2 * DEVICE_FAILURE_STEP_SIZE];
    KV_Machine_failureText(context, text, sizeof text);
    return text[0] != '\0' ? std::string("the device did not answer (") + text + ")"
                           : std::string("the device did not answer");
}

// The device's texts reach the terminal without its control characters.
std::string DeviceBoardText(const MachineContext* context) {
    char board[BOARD_NAME_SIZE];
    KV_Machine_boardName(context, board, sizeof(board));
    // Controls are blanked in the raw GBK buffer, before the conversion to UTF-8.
    KV_Machine_blankControls(board);
    return GbkToUtf8(board);
}

std::string DeviceClientText(const MachineContext* context) {
    char client[CLIENT_TEXT_SIZE];
    KV_Machine_clientName(context, client);
    KV_Machine_blankControls(client);
    return GbkToUtf8(client);
}

std::string DeviceStampText(const CalendarTime& stamp) {
    char text[16];
    CalendarDateText(&stamp, text, sizeof(text));
    return text;
}
