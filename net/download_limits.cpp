/*
 * Supplies the time and stall limits for a download, each from an environment variable or a
 * built-in default. Only the total time depends on the kind.
 */
#include "net/download_limits.h"

#include <cerrno>
#include <cstdlib>

#include "core/input_limits.h"

namespace {

// The positive decimal number in the environment variable `name`, else `fallback`.
uint32_t FromEnvironment(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    // strtoull itself would accept leading blanks and a sign, and would wrap "-1" to a huge value.
    if (text == nullptr || *text < '0' || *text > '9') {
        return fallback;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    // The whole text must be a number from 1 to 4294967295; "30s", "0" and "4294967296" give the
    // fallback.
    if (errno != 0 || *end != '\0' || value == 0 || value > UINT32_MAX) {
        return fallback;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

DownloadTimeLimits DownloadTimeLimitsFor(int32_t kind) {
    DownloadTimeLimits limits;
    limits.totalSeconds =
        kind == DOWNLOAD_KIND_VERSION_FILE
            ? FromEnvironment("KV_VERSION_FILE_TIME_LIMIT", VERSION_FILE_TIME_LIMIT_SECONDS)
            : FromEnvironment("KV_PACKAGE_TIME_LIMIT", PACKAGE_DOWNLOAD_TIME_LIMIT_SECONDS);
    limits.stallBytes = FromEnvironment("KV_DOWNLOAD_STALL_BYTES", DOWNLOAD_STALL_BYTES);
    limits.stallSeconds = FromEnvironment("KV_DOWNLOAD_STALL_SECONDS", DOWNLOAD_STALL_SECONDS);
    return limits;
}
