// Exit codes shared by every kvtool command, and the exception that ends a
// command with one from code that defines no command (main() turns it into
// the exit code; the command has printed its one-line error already).
//
// The table below is the one `kvtool --help` prints; the manual page
// (resources/linux/man/kvtool.1) and the README carry the same rows, and a
// test runs a case of each code (tests/tools/cli_conventions_test.cpp).
#pragma once

#include <string>

enum KvtoolExit {
    KVTOOL_OK = 0,
    KVTOOL_FAILED = 1,       // the operation failed (details on stderr)
    KVTOOL_USAGE = 2,        // bad arguments or values; nothing was done
    KVTOOL_NO_DEVICE = 3,    // no device, or it cannot be opened; no window to talk to
    KVTOOL_BAD_PACKAGE = 4,  // no usable package
    KVTOOL_NETWORK = 5,      // the version file or the package could not be fetched
    KVTOOL_NO_ROOM = 6,      // the package does not fit, no province choice made it fit
    KVTOOL_DECLINED = 7,     // not updated: the device has the announced version already
    KVTOOL_INTERRUPTED = 8,  // Ctrl-C or SIGTERM during an update
    KVTOOL_REFUSED = 9,      // the device's client is not one this updater serves
    KVTOOL_DEVICE_BUSY = 10, // "device busy": another program holds the device's lock;
                             // nothing was sent to the device
};

struct KvtoolExitRow {
    int code;
    const char* meaning;
};

// Every exit code with its meaning, in code order.
inline constexpr KvtoolExitRow KVTOOL_EXIT_TABLE[] = {
    {KVTOOL_OK, "done"},
    {KVTOOL_FAILED, "failed: a device step (named on stderr; an update may be run again), a "
                    "version file that names nothing, a file that cannot be written"},
    {KVTOOL_USAGE, "bad arguments or values; nothing was done"},
    {KVTOOL_NO_DEVICE, "no device, or it cannot be opened (kvtool window: no window running)"},
    {KVTOOL_BAD_PACKAGE, "no usable package: missing, not a package, not the brand's, or "
                         "without the program, boot loader or data the device needs"},
    {KVTOOL_NETWORK, "the version file or the package could not be fetched: no answer, an "
                     "HTTP error (401 and 407 too), too slow, too large"},
    {KVTOOL_NO_ROOM, "the package does not fit and no province choice made it fit"},
    {KVTOOL_DECLINED, "not updated: the device already has the announced version (no --yes)"},
    {KVTOOL_INTERRUPTED, "an update interrupted (Ctrl-C, SIGTERM); when it had begun writing, "
                         "the device may need the update again"},
    {KVTOOL_REFUSED, "the device's client is not one this updater serves"},
    {KVTOOL_DEVICE_BUSY, "device busy: another program is using it; nothing was sent"},
};

// The table as `kvtool --help` shows it: "Exit codes:", then one row per code.
inline std::string KvtoolExitCodeFooter() {
    std::string text = "Exit codes:";
    for (const KvtoolExitRow& row : KVTOOL_EXIT_TABLE) {
        std::string code = std::to_string(row.code);
        text += "\n  " + code + std::string(4 - code.size(), ' ') + row.meaning;
    }
    return text;
}

struct CommandExit {
    int code;
};
