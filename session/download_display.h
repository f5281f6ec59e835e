// The main window's handling of the download messages of a package download
// (OnDownloadStarted, OnDownloadProgress and the package part of
// OnDownloadFinished), shown on any WorkflowHost. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "session/workflow_host.h"

// The download progress text (GBK): "下载进度" + "%.02f%% " of bytes / total
// × 100 + "速度" + "%.02fKb/s  " of speed / 100000 (KB/s) + "剩余时间" +
// hours "%d小时" and minutes "%d分钟" when not 0 + seconds "%d秒", the
// remaining time being (total − bytes) / 1024 / the speed in KB/s, truncated
// (0 at speed 0). 1,048,576 of 2,097,152 bytes at 128 KB/s reads
// 下载进度50.00% 速度128.00Kb/s  剩余时间8秒. With no known total (0) there is
// neither a percentage nor a remaining time: "下载进度" + "%lluK " of the
// kilobytes received + "速度" + "%.02fKb/s".
std::string DownloadProgressText(uint64_t total, uint64_t bytes, uint64_t speed);

class DownloadDisplay {
public:
    explicit DownloadDisplay(WorkflowHost& host) : m_host(host) {}

    // WM_DOWNLOAD_STARTED, for every download (the version file's too):
    // remembers the length, progress range 0..length, position 0.
    void OnDownloadStarted(uint64_t length, int64_t offset);

    // WM_DOWNLOAD_PROGRESS: nothing while the version file is fetched;
    // otherwise position `bytes` and the download progress text.
    void OnDownloadProgress(uint64_t speed, uint64_t bytes, bool versionCheckRunning);

    // WM_DOWNLOAD_FINISHED of a package download, after the downloader was
    // stopped and the open button enabled. Code 0: shows the completed
    // download (progress at the length, 100.00%), or, when no length was
    // announced, leaves the last progress text; 6 (aborted): nothing; any
    // other code: "下载出错，请使用本地文件更新！" on the progress bar, and that
    // text is returned (it becomes the worker's download error). Returns ""
    // for 0 and 6.
    std::string OnPackageDownloadFinished(uint32_t code);

    uint64_t m_downloadTotal = 0; // length announced by the running download

private:
    WorkflowHost& m_host;
};
