// What kvtool update on one device (update_cmd.cpp) and on every device
// (update_all_cmd.cpp) share: the options, the exit codes, Ctrl-C, the main
// loop and the version check.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "session/update_session.h"
#include "tools/kvtool/device_open.h"
#include "tools/kvtool/exit_codes.h"
#include "tools/kvtool/signal_block.h"
#include "tools/kvtool/ui_loop.h"

// Exit codes of kvtool update (README.md, "kvtool update").
enum UpdateExit {
    UPDATE_EXIT_OK = KVTOOL_OK,
    UPDATE_EXIT_FAILED = KVTOOL_FAILED, // "更新失败！": a device step failed
    UPDATE_EXIT_USAGE = KVTOOL_USAGE,
    UPDATE_EXIT_NO_DEVICE = KVTOOL_NO_DEVICE,     // no device, cannot be opened, or gone
    UPDATE_EXIT_BAD_PACKAGE = KVTOOL_BAD_PACKAGE, // no usable package for the device
    UPDATE_EXIT_DOWNLOAD = KVTOOL_NETWORK,        // version check or package download failed
    UPDATE_EXIT_NO_ROOM = KVTOOL_NO_ROOM,         // does not fit: no province choice, or refused
    UPDATE_EXIT_DECLINED = KVTOOL_DECLINED, // "already the newest" answered with no (or not asked)
    UPDATE_EXIT_INTERRUPTED = KVTOOL_INTERRUPTED, // Ctrl-C or SIGTERM
    UPDATE_EXIT_REFUSED = KVTOOL_REFUSED,  // the device's client is not one this updater serves
    UPDATE_EXIT_BUSY = KVTOOL_DEVICE_BUSY, // another program is using the device
};

struct UpdateOptions {
    DeviceOptions device;
    std::string package;
    bool fromServer = false;
    std::string provinces;
    bool yes = false;
    bool verify = false;
    bool all = false;  // every device present, each on its own thread
    bool json = false; // --all: the table as JSON
};

// The exit code of an update that ran (UPDATE_OUTCOME_*).
int UpdateExitOf(const UpdateResult& result);

// The worse of two exit codes of kvtool update, for a run over several
// devices: a device step that failed (1) first, then an interrupted update
// (8), a device that is gone or cannot be opened (3), busy (10), refused (9),
// no room (6), no usable package (4), download (5), not updated (7), bad
// arguments (2), and success (0) last.
int WorseUpdateExit(int a, int b);

// Prints "kvtool update: TEXT" on stderr and ends the command with `code`.
[[noreturn]] void UpdateFail(int code, const std::string& text);

// Ctrl-C and SIGTERM: while caught, the first sets the interrupted flag,
// cancels every device transfer of the process (HidLink_requestCancel) and
// wakes every UiLoop; a second ends the program at once.
void CatchInterrupts(bool on);
bool UpdateInterrupted();
const std::atomic<int>* UpdateInterruptFlag();

// Runs `loop` until `done` holds, passing Ctrl-C on to the session's
// download once; then whatever is still queued. The loop's thread.
void RunUiLoop(UiLoop& loop, UpdateSession& session, const std::function<bool()>& done);

// kvtool update --all (update_all_cmd.cpp).
void UpdateAllCommand(const UpdateOptions& options);

// The version check of the brand on `session` (whose loop is `loop`), with
// its lines on `print`: ends the command (UpdateFail) when there is no
// version file, it cannot be fetched or read, or on Ctrl-C.
void RunVersionCheck(UiLoop& loop, UpdateSession& session,
                     const std::function<void(const std::string&)>& print);
