// CVersionCheck: asks the version server which data version is the newest for
// the build's brand and where its package lies.
//
// The owner (the main window; kvtool for now) keeps one object, starts a check
// whenever a device is connected and no package file is chosen, and forwards
// WM_DOWNLOAD_FINISHED to it on the owner's thread:
//
//   OnDownloadFinished(code, detail):
//       download.Stop(); owner enables the open button;
//       if (check.m_versionCheckRunning) check.EndVersionCheck(code);
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/download_messages.h"
#include "net/http_download.h"
#include "net/version_file.h"

// Status-line texts (GBK).
// "正在获取网络版本，请稍候..."
inline constexpr char VERSION_STATUS_FETCHING[] =
    "\xd5\xfd\xd4\xda\xbb\xf1\xc8\xa1\xcd\xf8\xc2\xe7\xb0\xe6\xb1\xbe\xa3\xac\xc7\xeb\xc9\xd4"
    "\xba\xf2...";
// "网络版本号：", followed by the number
inline constexpr char VERSION_STATUS_NET_VERSION[] =
    "\xcd\xf8\xc2\xe7\xb0\xe6\xb1\xbe\xba\xc5\xa3\xba";
// "获取版本失败！请使用本地文件更新！"
inline constexpr char VERSION_STATUS_FAILED[] =
    "\xbb\xf1\xc8\xa1\xb0\xe6\xb1\xbe\xca\xa7\xb0\xdc\xa3\xa1\xc7\xeb\xca\xb9\xd3\xc3\xb1\xbe"
    "\xb5\xd8\xce\xc4\xbc\xfe\xb8\xfc\xd0\xc2\xa3\xa1";

// What the check needs of its owner. Called on the thread that calls
// StartVersionCheck or EndVersionCheck.
class VersionCheckOwner {
public:
    // The status line (control 1032); GBK text.
    virtual void SetStatusText(const std::string& gbkText) = 0;
    // The open button (control 1006).
    virtual void EnableOpenButton(bool enable) = 0;
    // The update button (control 1002).
    virtual void EnableUpdateButton(bool enable) = 0;
    // Whether a device is connected now.
    virtual bool IsDeviceConnected() = 0;

protected:
    ~VersionCheckOwner() = default;
};

class CVersionCheck {
public:
    // Borrows all three; they must outlive the object. `sink` receives the
    // download messages of the version file (the owner's window).
    CVersionCheck(VersionCheckOwner& owner, CHttpDownload& download, DownloadNotifySink& sink);

    // The URL of this build's version file (net/brand_table.h) while a device
    // is connected; otherwise m_versionFileUrl unchanged. "" when the brand
    // has no version file.
    std::string VersionFileUrl();

    // Starts fetching the version file into TempFilePath("Tmp") on the
    // downloader's own thread: status line "正在获取网络版本，请稍候...", open
    // button disabled until the check ends. No URL: nothing happens. A start
    // error of the downloader is shown in the status line instead.
    void StartVersionCheck();

    // The end of a running check, called by the owner's WM_DOWNLOAD_FINISHED
    // handler after Stop. Code 0: parse the file (update button enabled when a
    // device is still connected); 6 (aborted): nothing, the check stays
    // marked running; others: m_netVersion = -1 and the failure text.
    // Returns 1 when a version file was parsed, else 0.
    int32_t EndVersionCheck(uint32_t code);

    // Reads a simple (first character a digit) or list version file, then
    // deletes it. false (with the failure text for a simple file that lacks
    // a line) when the file cannot be opened or lacks a line.
    bool ParseVersionFile(const char* path);

    std::string m_versionFileUrl;
    // 1 while the version file is being fetched. Atomic: the check may be
    // started on another thread than the one that shows download progress.
    std::atomic<int32_t> m_versionCheckRunning{0};
    int32_t m_netVersionIsList = 0;
    int32_t m_netVersion = 0; // YYYYMMDD; -1 after a failed check, 0 while none is known
    std::string m_packageUrl;
    std::vector<_LuanguageInfo> m_versionList;

private:
    VersionCheckOwner& m_owner;
    CHttpDownload& m_download;
    DownloadNotifySink& m_sink;
};
