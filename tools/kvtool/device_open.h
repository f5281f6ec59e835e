// What every kvtool command that talks to a device shares: the device
// options, opening the device and reading its information, and failing with
// one line on stderr.
#pragma once

#include <string>
#include <vector>

#include "common_z85/machine_context.h"
#include "session/update_session.h"
#include "tools/kvtool/ui_loop.h"
#include "tools/kvtool/update_terminal.h"

struct DeviceOptions {
    std::string device; // --device PATH: a hidraw path or sim:/path/to/socket; empty: the
                        // first device found
    bool verbose = false;
};

// One update session for one kvtool command: the main thread is its
// user-interface thread (UiLoop), the terminal its host. Declared in this
// order, so the session goes first.
struct CommandSession {
    explicit CommandSession(const SessionOptions& options, const TerminalAnswers& answers = {})
        : host(answers), session(host, loop, options) {}
    UiLoop loop;
    TerminalHost host;
    UpdateSession session;
};

// The session of the service commands (info, report, config): every client
// accepted, no version check, no watcher.
SessionOptions ServiceSessionOptions();

// Prints "kvtool COMMAND: MESSAGE" on stderr and ends the command with `code`.
[[noreturn]] void DeviceCommandFail(const char* command, int code, const std::string& message);

// Connects the session to the device the options name, or else to the first
// device found (the order of KV_Machine_listDevices), under the device's lock
// (common_z85/device_lock.h), held until the session ends, and reads its
// information under the session's client rule. The path used goes to
// `usedPath` when given. Returns the session's KV_FIND_CONNECTED or
// KV_FIND_NOT_READ; fails through DeviceCommandFail with KVTOOL_NO_DEVICE
// when no device is found or it cannot be opened (naming the udev rule when
// the user lacks the rights), KVTOOL_DEVICE_BUSY ("device busy", nothing
// sent) when another program holds the device.
int32_t ConnectForCommand(const char* command, const DeviceOptions& options, UpdateSession& session,
                          std::string* usedPath = nullptr);

// Where the device layer's log lines go for a command: stderr with -v, else
// nowhere (they must never mix into what a command prints on stdout).
void SetCommandLog(const DeviceOptions& options);

// Every device present, for a command with --all: the paths in the order
// kvtool devices lists them. Fails through DeviceCommandFail with
// KVTOOL_NO_DEVICE when there is none.
std::vector<std::string> EveryDevicePath(const char* command);

// Connects `session` to `path` and reads its information under the
// session's lock, without ending the command (for one device of --all):
// KVTOOL_OK, or KVTOOL_DEVICE_BUSY, KVTOOL_NO_DEVICE or KVTOOL_FAILED (the
// information cannot be read) with the reason in `*why`.
int OpenDeviceOrSay(const std::string& path, UpdateSession& session, std::string* why);

// ConnectForCommand that also fails (KVTOOL_FAILED) when the information
// cannot be read, naming the step that failed; returns the session's device
// context.
MachineContext* OpenDeviceForCommand(const char* command, const DeviceOptions& options,
                                     UpdateSession& session, std::string* usedPath = nullptr);

// The one-line reason why `path` could not be opened: the rights hint with
// the udev rule's name, or a plain "cannot open".
std::string DeviceOpenFailureText(const std::string& path);

// "the device did not answer (read the client page at 0x1F000)": the failed
// step noted on the context, for a failed information read or write.
std::string DeviceFailureText(const MachineContext* context);

// Device texts (GBK) for display, their control characters blanked.
std::string DeviceBoardText(const MachineContext* context);
std::string DeviceClientText(const MachineContext* context);
std::string DeviceStampText(const CalendarTime& stamp); // "" when there is none
