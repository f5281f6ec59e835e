// The time bounds of a download (core/input_limits.h) as the downloader takes
// them, and where the program's two kinds of download get theirs.
#pragma once

#include <cstdint>

struct DownloadTimeLimits {
    uint32_t totalSeconds; // the whole transfer; 0: no bound
    uint32_t stallBytes;   // fewer than this many bytes ...
    uint32_t stallSeconds; // ... in this many seconds end the transfer; 0: no stall rule
};

enum DownloadKind : int32_t {
    DOWNLOAD_KIND_VERSION_FILE = 0,
    DOWNLOAD_KIND_PACKAGE = 1,
};

// The bounds of core/input_limits.h for `kind`. Each number can be replaced
// for a run (tests, a very slow link) by an environment variable holding a
// positive decimal number: KV_VERSION_FILE_TIME_LIMIT and
// KV_PACKAGE_TIME_LIMIT (seconds), KV_DOWNLOAD_STALL_BYTES and
// KV_DOWNLOAD_STALL_SECONDS; anything else there is ignored. Any thread.
DownloadTimeLimits DownloadTimeLimitsFor(int32_t kind);
