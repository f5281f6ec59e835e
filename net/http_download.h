// CHttpDownload: fetches one file over HTTP(S) into a local file with libcurl
// and reports length, percentage, speed and the outcome to a DownloadNotifySink
// (net/download_messages.h).
//
// One object serves every download of the program, one at a time:
//   Setup(sink, url, path) -> Start(...) -> messages ... WM_DOWNLOAD_FINISHED -> Stop()
// The request is a GET over HTTP/1.1 with "Accept: */*", "Cache-Control:
// no-cache" and "Pragma: no-cache", the user agent "Update", proxies from the
// environment as libcurl reads them (http_proxy, https_proxy, no_proxy) and
// libcurl's normal certificate checks for HTTPS. Redirects are followed (at
// most 10, http and https only). The body is written to the file in pieces of
// 1,024 bytes (the last one shorter) as it arrives, each followed by its
// progress report; an existing file is replaced.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "net/download_limits.h"
#include "net/download_messages.h"

// libcurl's handle types (the same typedefs as <curl/curl.h>), so that users of
// this header do not need libcurl's headers.
typedef void CURL;
typedef void CURLM;
struct curl_slist;

class CHttpDownload {
public:
    // Scheme numbers kept in m_serviceType, as the URL parser reports them.
    enum : int32_t { SERVICE_HTTP = 3, SERVICE_HTTPS = 4107 };
    // Size of the pieces in which the body is written and reported.
    enum : size_t { PIECE_SIZE = 1024 };

    CHttpDownload();
    // Stops a running transfer first (see Stop). A class that overrides the
    // transfer's steps calls Stop in its own destructor, before its part of
    // the object is gone.
    virtual ~CHttpDownload();
    CHttpDownload(const CHttpDownload&) = delete;
    CHttpDownload& operator=(const CHttpDownload&) = delete;

    // Stores the sink (may be null: messages are dropped), the URL and the
    // local path, and clears the flags and the byte limit. No network
    // activity. Whatever is left of an earlier transfer is stopped and
    // released first.
    void Setup(DownloadNotifySink* notify, const std::string& url, const std::string& localPath);

    // Parses the URL (a URL without a scheme gets "http://" in front and is
    // stored so), opens and truncates the local file, then runs the transfer
    // now (runInCallingThread 1; returns when it has ended) or on a thread of
    // its own (0). Returns "" when the transfer ran or started, else one of the
    // texts below, and then posts no message:
    //   "Failed to initialise libcurl\n" (also when a program that opens libcurl
    //       at its first download cannot have it)
    //   "Failed to parse the URL: %s\n" (also for schemes other than http/https)
    //   "An error occured while opening the file to be downloaded, Error:%d" (errno)
    //   "An error occurred while seeking to the end of the file to be downloaded, Error:%d"
    //   "Failed to create download thread, dialog is aborting\n"
    std::string Start(int32_t runInCallingThread);

    // Aborts a transfer that has not finished and waits for it to leave: a
    // running transfer notices the abort within a few milliseconds (the wait
    // for network data is woken) and ends with WM_DOWNLOAD_FINISHED 0 before
    // the request went out, 6 after. A transfer still running after 4,000 ms
    // (for example stuck in a blocking name look-up) is silenced: it posts
    // nothing more, and Stop keeps waiting for it, since a thread cannot be
    // ended safely from outside. Then releases the libcurl handles. Call it
    // after each WM_DOWNLOAD_FINISHED; from any thread but the transfer's own
    // (never from inside the sink).
    void Stop();

    // Raises the abort flag of a transfer that has not finished, without
    // waiting (the open command does this). Any thread.
    void Abort();

    // 1 once the transfer has posted (or, when silenced, would have posted)
    // its last message. Any thread.
    int32_t IsFinished() const { return m_finished.load(); }

    // The time bounds of the next transfers (net/download_limits.h): the
    // whole transfer may take at most `totalSeconds`, and fewer than
    // `stallBytes` bytes (headers and body) in `stallSeconds`, counted in
    // consecutive windows from the start of the request, end it. Either ends
    // the transfer with the result of the phase it is in (2 before the
    // request went out, 4 while waiting for the status line, 3 in the body)
    // and DOWNLOAD_DETAIL_TIME_LIMIT or DOWNLOAD_DETAIL_STALLED; the local
    // file is deleted. Kept by Setup; the bounds of a package download
    // unless set. Set before Start.
    void SetTimeLimits(const DownloadTimeLimits& limits) { m_limits = limits; }
    const DownloadTimeLimits& TimeLimits() const { return m_limits; }

    // The most bytes the next transfer may bring (0: no limit); set after
    // Setup, before Start. A server that announces a larger Content-Length,
    // or sends more than that, ends the transfer at once with
    // WM_DOWNLOAD_FINISHED (DOWNLOAD_RESULT_READ, DOWNLOAD_DETAIL_TOO_LARGE),
    // and the local file is deleted. A file of exactly `maxBytes` is fine.
    void SetByteLimit(uint64_t maxBytes) { m_byteLimit = maxBytes; }

    // The URL as stored by Setup or completed by Start. Not while a transfer runs.
    const std::string& Url() const { return m_url; }
    const std::string& Server() const { return m_server; }
    const std::string& ObjectPath() const { return m_objectPath; }
    uint16_t Port() const { return m_port; }
    int32_t ServiceType() const { return m_serviceType; }

protected:
    // Asked once the connection to the server is made, before the request is
    // sent; 0 ends the transfer there without a message. Default 1.
    virtual int32_t CanContinue();

    // Ends a failed transfer: closes and deletes the local file, sets the
    // finished flag, posts WM_DOWNLOAD_FINISHED (stage, code).
    virtual void OnError(uint32_t stage, intptr_t code);

    // The body of a transfer, on the transfer's thread (see Start).
    virtual void Transfer();

    // After every piece of body: WM_DOWNLOAD_PERCENT when the whole percentage
    // changed (length known and not 0), WM_DOWNLOAD_PROGRESS when more than
    // 1,000 ms passed since the last report. The speed is the full 64-bit
    // value (fast links exceed 32 bits in these units).
    virtual void ReportProgress(uint32_t startTick, uint32_t* lastReportTick, uint64_t bytesSoFar,
                                uint64_t* bytesAtLastReport, int32_t* lastPercentage,
                                int32_t lengthKnown, uint64_t contentLength);

private:
    // libcurl callbacks; `user` is the object.
    static size_t OnHeaderLine(char* data, size_t size, size_t count, void* user);
    static size_t OnBodyData(char* data, size_t size, size_t count, void* user);
    static int OnPrerequest(void* user, char* connIp, char* localIp, int connPort, int localPort);
    static int OnTransferInfo(void* user, int64_t dlTotal, int64_t dlNow, int64_t ulTotal,
                              int64_t ulNow);

    void StopLocked();
    void RunTransfer();
    bool ParseUrl();
    int ConfigureRequest();
    int RunRequest();
    bool WithinTimeLimits();
    int PollMs() const;
    void EndTransfer(int result);
    bool OnHeadersEnd();
    bool WritePiece();
    void BeginBody();
    void Finish(uint32_t code);
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void SetFailure(uint32_t stage, intptr_t code);
    void CloseFile();
    bool FlushFileBuffer();
    void CloseHandles();

    DownloadNotifySink* m_notify = nullptr;
    std::string m_url;
    std::string m_localPath;
    std::string m_userAgent; // never set: "Update" is sent
    std::string m_server;
    int32_t m_serviceType = 0;
    std::string m_objectPath;
    uint16_t m_port = 0;
    CURLM* m_multi = nullptr; // guarded by m_lock where other threads look at it
    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    std::atomic<int32_t> m_abort{0};
    std::atomic<int32_t> m_finished{0};
    int m_file = -1;
    std::thread m_thread; // joinable while a thread of our own exists, until Stop
    DownloadTimeLimits m_limits = DownloadTimeLimitsFor(DOWNLOAD_KIND_PACKAGE);
    uint64_t m_byteLimit = 0; // 0: none

    // State of the running transfer, touched only by the transfer's thread.
    std::string m_requestUrl;
    int32_t m_phase = 0;
    int32_t m_askedToContinue = 0;
    int32_t m_blockHasLocation = 0;
    long m_redirectStatus = 0;
    long m_status = 0;
    int32_t m_lengthKnown = 0;
    uint64_t m_contentLength = 0;
    uint32_t m_startTick = 0;
    uint32_t m_lastReportTick = 0;
    uint64_t m_bytesSoFar = 0;
    uint64_t m_bodyBytes = 0; // body bytes taken from the network, for the byte limit
    uint64_t m_receivedBytes =
        0; // every byte of every answer (headers, bodies), for the stall rule
    std::chrono::steady_clock::time_point m_requestStart;
    std::chrono::steady_clock::time_point m_windowStart; // of the stall rule's current window
    uint64_t m_windowStartBytes = 0;
    uint64_t m_bytesAtLastReport = 0;
    int32_t m_lastPercentage = 0;
    char m_piece[PIECE_SIZE];
    size_t m_pieceUsed = 0;
    char m_fileBuffer[64 * 1024]; // pieces not yet handed to the file
    size_t m_fileBufferUsed = 0;
    int32_t m_outcome = 0;
    uint32_t m_failStage = 0;
    intptr_t m_failCode = 0;

    // m_control serialises Setup, Start and Stop; m_lock guards m_active,
    // m_silenced, m_multi's life and the posting of messages.
    std::mutex m_control;
    std::mutex m_lock;
    std::condition_variable m_ended;
    int32_t m_active = 0;
    int32_t m_silenced = 0;
};
