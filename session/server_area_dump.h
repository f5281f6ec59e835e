// Copying the device's server data area (the MainSetting's serverAddr and
// serverSize) into a file: the body of the window's dump service command,
// without any window. It reports through the context's progress callback:
// status text "Load " with the percentage while it reads, and the failure
// texts below.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

enum ServerDumpResult : int32_t {
    SERVER_DUMP_OK = 0,
    SERVER_DUMP_NO_AREA = 1,      // size 0 or no memory for it: status "out memory！"
    SERVER_DUMP_READ_FAILED = 2,  // a read failed, or the area does not lie inside the
                                  // flash: status "read fail！"
    SERVER_DUMP_OPEN_FAILED = 3,  // the file cannot be created: status "open file fail！"
    SERVER_DUMP_WRITE_FAILED = 4, // the file could not be written whole; it is removed
    SERVER_DUMP_BUSY = 5,         // another program holds the device's lock
                                  // (common_z85/device_lock.h): nothing read or written
};

// Reads the area in blocks of 256 bytes (mode flag 1) with the progress mode
// of a full write, the last serverSize mod 256 bytes with one further block
// of which only those bytes are kept, then writes exactly serverSize bytes to
// `path` (created or truncated only once everything was read, so a failed
// read leaves an earlier file as it was). Holds the device's lock meanwhile.
// Runs on the caller's thread, which must be the only one using the context.
int32_t DumpServerArea(MachineContext* context, const char* path);
