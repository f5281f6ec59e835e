// The response side of a transfer: the status line and headers, the body in
// pieces to the file, and the progress reports.
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/tick.h"
#include "net/http_download.h"
#include "net/http_download_internal.h"

using namespace http_download_internal;

namespace {

// Writes all of `size` bytes; false with errno set when the file refuses.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// The status line is accepted: announce the length and start the clock.
void CHttpDownload::BeginBody() {
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        length = -1;
    }
    m_lengthKnown = length >= 0 ? 1 : 0;
    m_contentLength = length >= 0 ? static_cast<uint64_t>(length) : 0;
    Post(WM_DOWNLOAD_STARTED, static_cast<uintptr_t>(m_contentLength), 0);
    m_startTick = CoreTickCount();
    m_lastReportTick = m_startTick;
    m_bytesSoFar = 0;
    m_bytesAtLastReport = 0;
    m_lastPercentage = 0;
    m_pieceUsed = 0;
}

// End of one block of response headers. false ends the transfer.
bool CHttpDownload::OnHeadersEnd() {
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    int32_t hadLocation = m_blockHasLocation;
    m_blockHasLocation = 0;
    if (status >= 100 && status < 200) {
        return true; // an interim answer; the real one follows
    }
    if (status >= 300 && status < 400 && hadLocation) {
        m_redirectStatus = status; // libcurl follows it with a new request
        m_phase = PHASE_CONNECT;
        return true;
    }
    m_status = status;
    // 401 and 407 too: no credentials are configured, so such an answer never
    // brings the file; taken as an empty download it would pass for one.
    if (status != 200 && status != 206) {
        SetFailure(DOWNLOAD_RESULT_HTTP, status);
        return false;
    }
    curl_off_t announced = -1;
    if (m_byteLimit != 0 &&
        curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<uint64_t>(announced) > m_byteLimit) {
        LogWrite(__FILE__, __LINE__, __func__, "%s announces %lld bytes, more than %llu allowed",
                 m_url.c_str(), static_cast<long long>(announced),
                 static_cast<unsigned long long>(m_byteLimit));
        SetFailure(DOWNLOAD_RESULT_READ, DOWNLOAD_DETAIL_TOO_LARGE);
        return false;
    }
    m_phase = PHASE_DATA;
    m_bodyBytes = 0;
    BeginBody();
    return m_abort.load() == 0;
}

size_t CHttpDownload::OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CHttpDownload*>(user);
    size_t total = size * count;
    self->m_receivedBytes += total;
    if (total >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        self->m_blockHasLocation = 0;
        return total;
    }
    if (total > 9 && strncasecmp(data, "Location:", 9) == 0) {
        // libcurl follows only a non-empty Location.
        for (size_t i = 9; i < total; ++i) {
            if (data[i] != ' ' && data[i] != '\t' && data[i] != '\r' && data[i] != '\n') {
                self->m_blockHasLocation = 1;
                break;
            }
        }
        return total;
    }
    if ((total == 2 && data[0] == '\r' && data[1] == '\n') || (total == 1 && data[0] == '\n')) {
        return self->OnHeadersEnd() ? total : 0;
    }
    return total;
}

size_t CHttpDownload::OnBodyData(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CHttpDownload*>(user);
    size_t total = size * count;
    self->m_receivedBytes += total;
    if (self->m_phase != PHASE_DATA) {
        return total; // the body of a redirect is not kept
    }
    if (self->m_byteLimit != 0 && total > self->m_byteLimit - self->m_bodyBytes) {
        LogWrite(__FILE__, __LINE__, __func__, "%s brings more than %llu bytes",
                 self->m_url.c_str(), static_cast<unsigned long long>(self->m_byteLimit));
        self->SetFailure(DOWNLOAD_RESULT_READ, DOWNLOAD_DETAIL_TOO_LARGE);
        return 0;
    }
    self->m_bodyBytes += total;
    size_t done = 0;
    while (done < total) {
        if (self->m_abort.load()) {
            return 0; // ends the transfer; the result becomes "aborted"
        }
        size_t take = std::min(kPieceSize - self->m_pieceUsed, total - done);
        std::memcpy(self->m_piece + self->m_pieceUsed, data + done, take);
        self->m_pieceUsed += take;
        done += take;
        if (self->m_pieceUsed == kPieceSize && !self->WritePiece()) {
            return 0;
        }
    }
    return total;
}

// Writes the collected piece to the file and reports it. false (the failure
// recorded) when the file refuses it.
bool CHttpDownload::WritePiece() {
    // Pieces go on to the file through a small write buffer: one system call
    // per 1,024-byte piece would make the transfer far slower than the link.
    if (m_fileBufferUsed + m_pieceUsed > sizeof m_fileBuffer && !FlushFileBuffer()) {
        return false;
    }
    std::memcpy(m_fileBuffer + m_fileBufferUsed, m_piece, m_pieceUsed);
    m_fileBufferUsed += m_pieceUsed;
    m_bytesSoFar += m_pieceUsed;
    m_pieceUsed = 0;
    ReportProgress(m_startTick, &m_lastReportTick, m_bytesSoFar, &m_bytesAtLastReport,
                   &m_lastPercentage, m_lengthKnown, m_contentLength);
    return true;
}

bool CHttpDownload::FlushFileBuffer() {
    bool ok = m_file < 0 || WriteAll(m_file, m_fileBuffer, m_fileBufferUsed);
    m_fileBufferUsed = 0;
    if (!ok) {
        SetFailure(DOWNLOAD_RESULT_READ, errno);
    }
    return ok;
}

int CHttpDownload::OnPrerequest(void* user, char*, char*, int, int) {
    auto* self = static_cast<CHttpDownload*>(user);
    if (self->m_abort.load()) {
        return CURL_PREREQFUNC_ABORT;
    }
    if (!self->m_askedToContinue) {
        self->m_askedToContinue = 1;
        if (!self->CanContinue()) {
            self->m_outcome = OUTCOME_SILENT;
            return CURL_PREREQFUNC_ABORT;
        }
    }
    self->m_phase = PHASE_SENT;
    return CURL_PREREQFUNC_OK;
}

int CHttpDownload::OnTransferInfo(void* user, int64_t, int64_t, int64_t, int64_t) {
    return static_cast<CHttpDownload*>(user)->m_abort.load() ? 1 : 0;
}

void CHttpDownload::ReportProgress(uint32_t startTick, uint32_t* lastReportTick,
                                   uint64_t bytesSoFar, uint64_t* bytesAtLastReport,
                                   int32_t* lastPercentage, int32_t lengthKnown,
                                   uint64_t contentLength) {
    (void)startTick;
    if (lengthKnown && contentLength > 0) {
        auto percentage = static_cast<int32_t>(static_cast<double>(bytesSoFar) * 100.0 /
                                               static_cast<double>(contentLength));
        if (percentage != *lastPercentage) {
            Post(WM_DOWNLOAD_PERCENT, static_cast<uintptr_t>(percentage), 0);
            *lastPercentage = percentage;
        }
    }
    uint32_t now = CoreTickCount();
    uint32_t elapsed = now - *lastReportTick;
    if (elapsed > 1000) {
        double speed = static_cast<double>(bytesSoFar - *bytesAtLastReport) / 1024.0 /
                       (static_cast<double>(elapsed) / 1000.0) * 100000.0;
        *lastReportTick = now;
        *bytesAtLastReport = bytesSoFar;
        Post(WM_DOWNLOAD_PROGRESS, static_cast<uintptr_t>(static_cast<uint64_t>(speed)),
             static_cast<intptr_t>(bytesSoFar));
    }
}

void CHttpDownload::CloseFile() {
    if (m_file >= 0) {
        if (m_fileBufferUsed > 0 && m_outcome != OUTCOME_FAILED) {
            FlushFileBuffer(); // an aborted transfer keeps what arrived
        }
        m_fileBufferUsed = 0;
        close(m_file);
        m_file = -1;
    }
}
