// A failed download in a few English words, for the log and the command line:
// what WM_DOWNLOAD_FINISHED's result and detail say.
#pragma once

#include <cstdint>
#include <string>

#include "net/download_limits.h"

// "the server answered with HTTP status 401", "the server sent fewer than
// 1024 bytes in 30 s", "not done within 60 s", "it is larger than the 1024
// MiB a package may have", ... for a download of `kind` (DownloadKind) that
// ended with `code` (DOWNLOAD_RESULT_*) and `detail`. "" for code 0.
std::string DownloadFailureText(uint32_t code, intptr_t detail, int32_t kind);
