// Messages of the download worker and the sink that receives them.
//
// The numbers are those of the window messages the main window handles
// (WM_APP + 0x51 to 0x54); the window adapts the sink to its own queued events.
#pragma once

#include <cstdint>

enum : uint32_t {
    DOWNLOAD_WM_APP = 0x8000,
    // wParam: result code (DOWNLOAD_RESULT_*); lParam: libcurl result code,
    // errno of a failed file write, HTTP status, or 0. Always the last message.
    WM_DOWNLOAD_FINISHED = DOWNLOAD_WM_APP + 0x51,
    // wParam: content length in bytes (0 when the server sent none); lParam: 0.
    WM_DOWNLOAD_STARTED = DOWNLOAD_WM_APP + 0x52,
    // wParam: whole percentage received; lParam: 0.
    WM_DOWNLOAD_PERCENT = DOWNLOAD_WM_APP + 0x53,
    // wParam: speed since the last report in units of 1/100,000 KB/s (KB =
    // 1,024 bytes); lParam: bytes received so far. At most once per second.
    WM_DOWNLOAD_PROGRESS = DOWNLOAD_WM_APP + 0x54,
};

// Result codes carried by WM_DOWNLOAD_FINISHED.
enum : uint32_t {
    DOWNLOAD_RESULT_OK = 0,      // file complete (or aborted before the request went out)
    DOWNLOAD_RESULT_OPEN = 1,    // the HTTP client could not be set up
    DOWNLOAD_RESULT_CONNECT = 2, // resolving, connecting or sending the request failed
    DOWNLOAD_RESULT_READ = 3,    // reading the body or writing the local file failed
    DOWNLOAD_RESULT_STATUS = 4,  // no usable status line came back
    DOWNLOAD_RESULT_HTTP = 5,    // status other than 200 and 206, 401 and 407 included
                                 // (lParam = status)
    DOWNLOAD_RESULT_ABORTED = 6, // aborted once the request had been sent
};

// Details (lParam) of the downloader's own limits:
enum : intptr_t {
    // DOWNLOAD_RESULT_READ: the file is larger than the transfer's byte limit
    // (CHttpDownload::SetByteLimit), announced or received; libcurl's own
    // code for it (CURLE_FILESIZE_EXCEEDED).
    DOWNLOAD_DETAIL_TOO_LARGE = 63,
    // With the result of the phase the transfer was in (2 connecting, 4
    // waiting for the status line, 3 in the body): the stall rule ended it,
    // fewer bytes than DownloadTimeLimits::stallBytes came in stallSeconds;
    // libcurl's own code for a transfer too slow (CURLE_OPERATION_TIMEDOUT).
    DOWNLOAD_DETAIL_STALLED = 28,
    // The same, when the transfer reached its time bound
    // (DownloadTimeLimits::totalSeconds). Negative: no libcurl or system code.
    DOWNLOAD_DETAIL_TIME_LIMIT = -1,
};

// Receiver of the download messages. PostDownloadMessage is called on the
// transfer's thread (a thread of the downloader or the thread that runs a
// synchronous transfer); it must only queue the message and return, and must
// not call back into the downloader.
class DownloadNotifySink {
public:
    virtual void PostDownloadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

protected:
    ~DownloadNotifySink() = default;
};
