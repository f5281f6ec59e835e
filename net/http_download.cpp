/*
 * Runs one GET at a time through a libcurl multi handle and writes the body to a local file. Start
 * prepares the URL and the file, then has RunTransfer work on the caller's thread or on one of its
 * own. There Transfer sets up the handles, RunRequest drives them, and EndTransfer turns the
 * libcurl result, the phase reached and any recorded failure into at most one final message. Other
 * threads step in only through the atomic flags and, under m_lock, the multi handle. StopLocked
 * waits for the transfer to leave before it frees the handles, so it precedes any reuse of the
 * object.
 */
#include "net/http_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "core/file_system.h"
#include "core/log.h"
#include "core/tick.h"
#include "net/http_download_internal.h"

// The header declares OnTransferInfo with int64_t to do without libcurl's headers; with another
// curl_off_t the callback would not have the type libcurl calls.
static_assert(std::is_same_v<curl_off_t, int64_t>, "transfer-info callback signature");
static_assert(static_cast<int>(DOWNLOAD_DETAIL_TOO_LARGE) ==
                  static_cast<int>(CURLE_FILESIZE_EXCEEDED),
              "detail of a too large file");

using namespace http_download_internal;

namespace {

// Whether libcurl is ready; set up once per process. False when it cannot
// be (a window that opens libcurl at its first download and cannot find it):
// every download then fails at its start.
bool InitCurlOnce() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    // Threads that arrive together wait here for the first one. The result is kept, so a failed
    // set-up is not tried again in this process.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result == CURLE_OK;
}

std::string FormatText(const char* format, const char* text) {
    char buffer[2048];
    // A longer result is cut to 2,047 characters, which a very long URL can reach.
    std::snprintf(buffer, sizeof buffer, format, text);
    return buffer;
}

std::string FormatCode(const char* format, int code) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, code);
    return buffer;
}

// "scheme://" at the start. Such a URL that does not parse is refused as it
// is; "http://" in front would only turn its scheme into a host name.
bool HasScheme(const std::string& url) {
    size_t i = 0;
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) {
        return false;
    }
    while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.')) {
        ++i;
    }
    // "localhost:8080/x" stops at the colon, but ":80" is not "://", so it counts as having no
    // scheme. If the loop runs to the end, i equals the size, which compare accepts, and the empty
    // rest does not match.
    return url.compare(i, 3, "://") == 0;
}

} // namespace

CHttpDownload::CHttpDownload() = default;

CHttpDownload::~CHttpDownload() { Stop(); }

void CHttpDownload::Setup(DownloadNotifySink* notify, const std::string& url,
                          const std::string& localPath) {
    std::lock_guard<std::mutex> control(m_control);
    // Must come before the assignments: a running transfer reads m_url and m_localPath without a
    // lock.
    StopLocked();
    m_notify = notify;
    m_url = url;
    m_localPath = localPath;
    m_byteLimit = 0;
    m_abort.store(0);
    m_finished.store(0);
    std::lock_guard<std::mutex> lock(m_lock);
    m_silenced = 0;
}

std::string CHttpDownload::Start(int32_t runInCallingThread) {
    // libcurl is set up by the first download, not by the object: a program
    // that makes its downloader at start does not load it until it is used.
    if (!InitCurlOnce()) {
        return "Failed to initialise libcurl\n";
    }
    std::unique_lock<std::mutex> control(m_control);
    if (m_thread.joinable() || m_easy != nullptr || m_multi != nullptr) {
        StopLocked(); // Start again without Setup: release the last transfer first
    }
    bool parsed = ParseUrl();
    if (!parsed && !HasScheme(m_url)) {
        m_url = "http://" + m_url;
        parsed = ParseUrl();
    }
    if (!parsed) {
        return FormatText("Failed to parse the URL: %s\n", m_url.c_str());
    }
    int fd = FileCreateForWriting(m_localPath.c_str());
    if (fd < 0) {
        return FormatCode("An error occured while opening the file to be downloaded, Error:%d",
                          errno);
    }
    // Without the truncation, the tail of a longer old file would remain behind a shorter new one.
    if (lseek(fd, 0, SEEK_SET) < 0 || ftruncate(fd, 0) != 0) {
        // Saved first because close may change errno.
        int error = errno;
        close(fd);
        return FormatCode(
            "An error occurred while seeking to the end of the file to be downloaded, Error:%d",
            error);
    }
    m_file = fd;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set before the transfer begins, so that a Stop right after Start waits for it. In a
        // synchronous run there is no thread to join, and this flag is all StopLocked can wait on.
        m_active = 1;
    }
    if (runInCallingThread) {
        // Stop may come from another thread meanwhile; it must not wait for this lock.
        control.unlock();
        RunTransfer();
        return "";
    }
    try {
        m_thread = std::thread(&CHttpDownload::RunTransfer, this);
    } catch (const std::system_error&) {
        CloseFile();
        std::lock_guard<std::mutex> lock(m_lock);
        // Left at 1 with no thread to clear it, this would make the next StopLocked wait forever.
        m_active = 0;
        return "Failed to create download thread, dialog is aborting\n";
    }
    return "";
}

void CHttpDownload::Stop() {
    std::lock_guard<std::mutex> control(m_control);
    StopLocked();
}

// The caller holds m_control. The abort flag is raised before the wake-up, and curl_multi_wakeup
// also cuts short the next poll when none is in progress, so the abort is not slept through. If
// the multi handle does not exist yet, Transfer sees the flag after creating it.
void CHttpDownload::StopLocked() {
    if (!m_finished.load()) {
        m_abort.store(1);
    }
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_multi != nullptr) {
        curl_multi_wakeup(m_multi);
    }
    // Waiting releases m_lock, which the transfer needs to post its last message and to clear
    // m_active.
    if (m_active && !m_ended.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                      [this] { return m_active == 0; })) {
        m_silenced = 1;
        LogWrite(__FILE__, __LINE__, __func__,
                 "download of %s did not end within %u ms; it posts nothing more", m_url.c_str(),
                 static_cast<unsigned>(kStopWaitMs));
        m_ended.wait(lock, [this] { return m_active == 0; });
    }
    // CloseHandles takes m_lock itself, and the mutex is not recursive.
    lock.unlock();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    CloseHandles();
}

// Takes m_lock but not m_control, so it does not have to wait for a Stop that is itself waiting
// for the transfer.
void CHttpDownload::Abort() {
    if (m_finished.load()) {
        return;
    }
    m_abort.store(1);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_multi != nullptr) {
        curl_multi_wakeup(m_multi);
    }
}

int32_t CHttpDownload::CanContinue() { return 1; }

// The file is gone and the finished flag is set before the message is posted, so a receiver that
// reacts at once finds both done.
void CHttpDownload::OnError(uint32_t stage, intptr_t code) {
    CloseFile();
    unlink(m_localPath.c_str()); // nothing of a failed transfer remains
    m_finished.store(1);
    Post(WM_DOWNLOAD_FINISHED, stage, code);
}

// Unlike OnError, this leaves the local file in place, for aborted transfers as well as complete
// ones.
void CHttpDownload::Finish(uint32_t code) {
    CloseFile();
    m_finished.store(1);
    Post(WM_DOWNLOAD_FINISHED, code, 0);
}

void CHttpDownload::RunTransfer() {
    m_phase = PHASE_CONNECT;
    m_askedToContinue = 0;
    m_blockHasLocation = 0;
    m_redirectStatus = 0;
    m_status = 0;
    m_outcome = OUTCOME_NONE;
    Transfer();
    // Transfer can be overridden and may return without Finish or OnError; the file is closed here
    // in any case.
    CloseFile();
    std::lock_guard<std::mutex> lock(m_lock);
    m_active = 0;
    // Notified with m_lock held: StopLocked cannot go on, and the object cannot be destroyed after
    // it, while this thread still uses the condition variable.
    m_ended.notify_all();
}

void CHttpDownload::Transfer() {
    {
        // The multi handle lets Stop wake a transfer that waits for the network.
        std::lock_guard<std::mutex> lock(m_lock);
        m_multi = curl_multi_init();
        m_easy = curl_easy_init();
    }
    if (m_multi == nullptr || m_easy == nullptr) {
        OnError(DOWNLOAD_RESULT_OPEN, CURLE_FAILED_INIT);
        return;
    }
    if (m_abort.load()) {
        Finish(DOWNLOAD_RESULT_OK);
        return;
    }
    int rc = ConfigureRequest();
    if (rc != CURLE_OK) {
        OnError(DOWNLOAD_RESULT_OPEN, rc);
        return;
    }
    if (m_abort.load()) {
        Finish(DOWNLOAD_RESULT_OK);
        return;
    }
    CURLMcode added = curl_multi_add_handle(m_multi, m_easy);
    if (added != CURLM_OK) {
        OnError(DOWNLOAD_RESULT_CONNECT, added);
        return;
    }
    EndTransfer(RunRequest());
}

int CHttpDownload::ConfigureRequest() {
    // libcurl does not copy this list, so it has to outlive the request; CloseHandles frees it
    // after the easy handle.
    m_headers = curl_slist_append(m_headers, "Accept: */*");
    m_headers = m_headers ? curl_slist_append(m_headers, "Cache-Control: no-cache") : nullptr;
    m_headers = m_headers ? curl_slist_append(m_headers, "Pragma: no-cache") : nullptr;
    if (m_headers == nullptr) {
        return CURLE_OUT_OF_MEMORY;
    }
    const char* agent = m_userAgent.empty() ? kDefaultUserAgent : m_userAgent.c_str();
    CURL* h = m_easy;
    int rc = CURLE_OK;
    // Keeps the first error and lets the later calls run, so one check of the return value covers
    // every option. NOPROGRESS must be 0 or libcurl would not call OnTransferInfo, and
    // SUPPRESS_CONNECT_HEADERS keeps a proxy's answer to CONNECT away from OnHeaderLine.
    auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK) {
            rc = r;
        }
    };
    set(curl_easy_setopt(h, CURLOPT_URL, m_requestUrl.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, agent));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headers));
    set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveSize)));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CHttpDownload::OnHeaderLine));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CHttpDownload::OnBodyData));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, this));
    set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &CHttpDownload::OnPrerequest));
    set(curl_easy_setopt(h, CURLOPT_PREREQDATA, this));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CHttpDownload::OnTransferInfo));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, this));
    return rc;
}

// Drives the request until it ends or the abort flag is seen. The wait for
// network activity is at most kPollMs and is cut short by curl_multi_wakeup.
int CHttpDownload::RunRequest() {
    // Both time bounds count from here, not from Start.
    m_receivedBytes = 0;
    m_requestStart = std::chrono::steady_clock::now();
    m_windowStart = m_requestStart;
    m_windowStartBytes = 0;
    for (;;) {
        if (m_abort.load()) {
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (!WithinTimeLimits()) {
            return CURLE_OPERATION_TIMEDOUT;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(m_multi, &running);
        if (mc != CURLM_OK) {
            // A CURLMcode is not a CURLcode, so it travels through SetFailure; EndTransfer looks
            // at the recorded failure first and does not use the value returned here.
            SetFailure(m_phase == PHASE_DATA ? DOWNLOAD_RESULT_READ : DOWNLOAD_RESULT_CONNECT, mc);
            return CURLE_FAILED_INIT;
        }
        if (running == 0) {
            int result = CURLE_OK;
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    result = msg->data.result;
                }
            }
            return result;
        }
        mc = curl_multi_poll(m_multi, nullptr, 0, PollMs(), nullptr);
        if (mc != CURLM_OK) {
            SetFailure(m_phase == PHASE_DATA ? DOWNLOAD_RESULT_READ : DOWNLOAD_RESULT_CONNECT, mc);
            return CURLE_FAILED_INIT;
        }
    }
}

// The time bounds (SetTimeLimits): false, with the failure recorded, once
// the transfer has taken its whole time or the last stall window brought
// fewer bytes than it must.
bool CHttpDownload::WithinTimeLimits() {
    using std::chrono::seconds;
    const auto now = std::chrono::steady_clock::now();
    // Tested before the stall rule, so when both are due at the same look the time limit is
    // reported.
    if (m_limits.totalSeconds != 0 && now - m_requestStart >= seconds(m_limits.totalSeconds)) {
        LogWrite(__FILE__, __LINE__, __func__, "%s: not done within %u s", m_url.c_str(),
                 static_cast<unsigned>(m_limits.totalSeconds));
        SetFailure(FailureStageOf(m_phase), DOWNLOAD_DETAIL_TIME_LIMIT);
        return false;
    }
    // Windows follow one another and do not slide. With 1,000 bytes in 10 s, a total of 5,000 at
    // the first look passes and becomes the new mark; 5,600 at the next look is only 600 more and
    // ends the transfer. A stallBytes of 0 never does, since no count is below it.
    if (m_limits.stallSeconds != 0 && now - m_windowStart >= seconds(m_limits.stallSeconds)) {
        if (m_receivedBytes - m_windowStartBytes < m_limits.stallBytes) {
            LogWrite(__FILE__, __LINE__, __func__, "%s: %llu bytes in %u s, fewer than %u",
                     m_url.c_str(),
                     static_cast<unsigned long long>(m_receivedBytes - m_windowStartBytes),
                     static_cast<unsigned>(m_limits.stallSeconds),
                     static_cast<unsigned>(m_limits.stallBytes));
            SetFailure(FailureStageOf(m_phase), DOWNLOAD_DETAIL_STALLED);
            return false;
        }
        m_windowStart = now;
        m_windowStartBytes = m_receivedBytes;
    }
    return true;
}

// How long the wait for network activity may last: until the next look at
// the time bounds, at most kPollMs.
int CHttpDownload::PollMs() const {
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    auto next = now + milliseconds(kPollMs);
    if (m_limits.totalSeconds != 0) {
        next = std::min(next, m_requestStart + std::chrono::seconds(m_limits.totalSeconds));
    }
    if (m_limits.stallSeconds != 0) {
        next = std::min(next, m_windowStart + std::chrono::seconds(m_limits.stallSeconds));
    }
    auto wait = std::chrono::duration_cast<milliseconds>(next - now).count();
    // The cast drops fractions: a bound 3.4 ms away gives 3, and the added 1 makes the wait end
    // after the bound, not just before it. A bound already past gives 1, and a distant one is held
    // to kPollMs.
    return static_cast<int>(std::clamp<long long>(wait + 1, 1, kPollMs));
}

void CHttpDownload::EndTransfer(int result) {
    // The order of these tests matters: a recorded outcome is more exact than the libcurl code
    // that follows from it, and an abort explains whatever result came with it.
    if (m_outcome == OUTCOME_SILENT) {
        CloseFile();
        m_finished.store(1);
        return;
    }
    if (m_outcome == OUTCOME_FAILED) {
        OnError(m_failStage, m_failCode);
        return;
    }
    if (m_abort.load()) {
        // Before the request went out nothing happened yet: 0. Later: 6, and
        // the file keeps what arrived.
        if (m_phase == PHASE_DATA && m_pieceUsed > 0) {
            WritePiece();
        }
        // Connecting with a redirect status set means that an earlier request did go out, so the
        // result is then 6.
        Finish(m_phase == PHASE_CONNECT && m_redirectStatus == 0 ? DOWNLOAD_RESULT_OK
                                                                 : DOWNLOAD_RESULT_ABORTED);
        return;
    }
    if (result != CURLE_OK) {
        switch (m_phase) {
        case PHASE_CONNECT:
            // A 302 that leads to an ftp address ends here as result 5 with 302, not as a failed
            // connection.
            if (m_redirectStatus != 0 &&
                (result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_UNSUPPORTED_PROTOCOL)) {
                OnError(DOWNLOAD_RESULT_HTTP, m_redirectStatus); // a redirect we do not follow
            } else {
                OnError(DOWNLOAD_RESULT_CONNECT, result);
            }
            return;
        case PHASE_SENT:
            // A send error still belongs to sending the request, hence 2; other errors in this
            // phase, such as an empty reply, mean that no status line came, hence 4.
            OnError(result == CURLE_SEND_ERROR ? DOWNLOAD_RESULT_CONNECT : DOWNLOAD_RESULT_STATUS,
                    result);
            return;
        default:
            OnError(DOWNLOAD_RESULT_READ, result);
            return;
        }
    }
    if (m_phase != PHASE_DATA) {
        OnError(DOWNLOAD_RESULT_STATUS, 0); // ended without a final status line
        return;
    }
    // The rest of the body goes out before success is reported: of 2,500 bytes, 452 remain after
    // two full pieces. The piece is written before the buffer is flushed, and a failure of either
    // deletes the file.
    if ((m_pieceUsed > 0 && !WritePiece()) || !FlushFileBuffer()) {
        OnError(m_failStage, m_failCode);
        return;
    }
    // The last, empty read of the body: one more look at the clock.
    ReportProgress(m_startTick, &m_lastReportTick, m_bytesSoFar, &m_bytesAtLastReport,
                   &m_lastPercentage, m_lengthKnown, m_contentLength);
    // An abort raised during these last steps is still reported as 6, though the file is complete.
    Finish(m_abort.load() ? DOWNLOAD_RESULT_ABORTED : DOWNLOAD_RESULT_OK);
}

// The sink is called with m_lock held, so once StopLocked has set m_silenced no call is in
// progress and none follows. For the same reason a sink that called Stop or Abort could block on
// this lock.
void CHttpDownload::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_silenced && m_notify != nullptr) {
        m_notify->PostDownloadMessage(message, wParam, lParam);
    }
}

void CHttpDownload::SetFailure(uint32_t stage, intptr_t code) {
    // The first cause wins; later errors are often just its consequences. A silent outcome is not
    // overwritten either.
    if (m_outcome == OUTCOME_NONE) {
        m_outcome = OUTCOME_FAILED;
        m_failStage = stage;
        m_failCode = code;
    }
}

// Runs only once the transfer has left. The easy handle is taken out of the multi handle before
// either is freed, and m_lock keeps Abort from waking a multi handle that is going away. The null
// checks make a repeated call harmless.
void CHttpDownload::CloseHandles() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_multi != nullptr && m_easy != nullptr) {
        curl_multi_remove_handle(m_multi, m_easy);
    }
    if (m_easy != nullptr) {
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
}
