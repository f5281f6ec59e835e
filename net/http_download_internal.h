// What the download worker's files share: the piece size, the transfer's
// phases and outcomes. Private to net/http_download*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/http_download.h"

namespace http_download_internal {

// The body goes to the file in pieces of 1,024 bytes (the last one shorter),
// each followed by a progress report, however the network delivers it.
constexpr size_t kPieceSize = CHttpDownload::PIECE_SIZE;
// libcurl's receive buffer. Reads of 1,024 bytes would make the download
// three times slower than the curl tool; the pieces written stay 1,024 bytes.
constexpr size_t kReceiveSize = 64 * 1024;
constexpr uint32_t kStopWaitMs = 4000; // Stop's wait before it silences a transfer
constexpr int kPollMs = 1000;          // longest sleep between two looks at the abort flag
constexpr long kMaxRedirects = 10;
constexpr const char* kDefaultUserAgent = "Update"; // the application title

// Where the transfer stands; decides the result code of a failure or an abort.
enum {
    PHASE_CONNECT = 0, // resolving, connecting (also again after a redirect)
    PHASE_SENT = 1,    // request sent, waiting for the status line
    PHASE_DATA = 2,    // 200/206 accepted, body goes to the file
};

// The result code of a failure in `phase`: connecting, waiting for the
// status line, or reading the body.
inline uint32_t FailureStageOf(int32_t phase) {
    return phase == PHASE_CONNECT ? DOWNLOAD_RESULT_CONNECT
           : phase == PHASE_SENT  ? DOWNLOAD_RESULT_STATUS
                                  : DOWNLOAD_RESULT_READ;
}

enum { OUTCOME_NONE = 0, OUTCOME_FAILED = 1, OUTCOME_SILENT = 2 };

} // namespace http_download_internal
