/*
 * Turns a download's result code and detail into one English phrase. Stalls and time limits are
 * handled first, since they can come with several result codes; the switch then words the rest by
 * code. The limits quoted are those in force when the text is made, as DownloadTimeLimitsFor is
 * asked again on each call.
 */
#include "net/download_failure_text.h"

#include "core/input_limits.h"
#include "net/download_messages.h"

std::string DownloadFailureText(uint32_t code, intptr_t detail, int32_t kind) {
    const DownloadTimeLimits limits = DownloadTimeLimitsFor(kind);
    const bool versionFile = kind == DOWNLOAD_KIND_VERSION_FILE;
    const std::string what = versionFile ? "version file" : "package";
    // These three codes must not reach the detail tests: success has to give an empty text, an
    // interruption has its own wording, and for HTTP the detail is a status number.
    if (code != DOWNLOAD_RESULT_OK && code != DOWNLOAD_RESULT_HTTP &&
        code != DOWNLOAD_RESULT_ABORTED) {
        if (detail == DOWNLOAD_DETAIL_STALLED) {
            return "the server sent fewer than " + std::to_string(limits.stallBytes) +
                   " bytes in " + std::to_string(limits.stallSeconds) + " s";
        }
        if (detail == DOWNLOAD_DETAIL_TIME_LIMIT) {
            return "the " + what + " did not arrive within " + std::to_string(limits.totalSeconds) +
                   " s";
        }
    }
    switch (code) {
    case DOWNLOAD_RESULT_OK:
        return "";
    case DOWNLOAD_RESULT_OPEN:
        return "the HTTP client could not be set up (code " + std::to_string(detail) + ")";
    case DOWNLOAD_RESULT_CONNECT:
        return "the server could not be reached (code " + std::to_string(detail) + ")";
    case DOWNLOAD_RESULT_STATUS:
        return "the server sent no valid answer (code " + std::to_string(detail) + ")";
    case DOWNLOAD_RESULT_READ:
        // The size limit is recognised only for a read failure; with another code the same detail
        // is printed as a plain number.
        if (detail == DOWNLOAD_DETAIL_TOO_LARGE) {
            return versionFile ? "the version file is larger than the " +
                                     std::to_string(VERSION_FILE_MAX_BYTES >> 10) +
                                     " KiB a version file may have"
                               : "it is larger than the " +
                                     std::to_string(PACKAGE_DOWNLOAD_MAX_BYTES >> 20) +
                                     " MiB a package may have";
        }
        return "reading the " + what + " failed (code " + std::to_string(detail) + ")";
    case DOWNLOAD_RESULT_HTTP:
        return "the server answered with HTTP status " + std::to_string(detail);
    case DOWNLOAD_RESULT_ABORTED:
        return "the download was interrupted";
    default:
        return "the download failed (result " + std::to_string(code) + ", code " +
               std::to_string(detail) + ")";
    }
}
