// Exit codes shared by every kvtool command, and the exception that ends a
// command with one from code that defines no command (main() turns it into
// the exit code; the command has printed its one-line error already).
#pragma once

enum KvtoolExit {
    KVTOOL_OK = 0,
    KVTOOL_FAILED = 1,       // the operation failed (details on stderr)
    KVTOOL_USAGE = 2,        // bad arguments or values; nothing was done
    KVTOOL_NO_DEVICE = 3,    // no device, or it cannot be opened; no window to talk to
    KVTOOL_DEVICE_BUSY = 10, // "device busy": another program holds the device's lock;
                             // nothing was sent to the device
};

struct CommandExit {
    int code;
};
