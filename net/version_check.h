// CVersionCheck: asks the version server which data version is the newest for
// the build's brand and where its package lies.
//
// The owner (the update session, app/update_session.h) keeps one object,
// starts a check whenever a device is connected and no package file is
// chosen, and forwards WM_DOWNLOAD_FINISHED to it on the owner's thread:
//
//   OnDownloadFinished(code, detail):
//       download.Stop();
//       if (check.m_versionCheckRunning) check.EndVersionCheck(code);
//
// The check knows no window: what it found goes to the owner as events.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/download_messages.h"
#include "net/http_download.h"
#include "net/version_file.h"

// What the check tells its owner, which decides what to show. Called on the
// thread that calls StartVersionCheck, EndVersionCheck or ParseVersionFile.
class VersionCheckOwner {
public:
    // Whether a device is connected now; the URL is formed only then.
    virtual bool IsDeviceConnected() = 0;
    // The version file is being fetched: the owner shows that it waits and
    // keeps the user from choosing a file until the check ends.
    virtual void OnVersionCheckStarted() = 0;
    // The downloader could not start; `error` is its text. The check has ended.
    virtual void OnVersionCheckStartFailed(const std::string& error) = 0;
    // The fetch failed, or the file could not be read or lacks a line.
    virtual void OnVersionCheckFailed() = 0;
    // A simple version file announced `netVersion` (YYYYMMDD).
    virtual void OnNetVersion(int32_t netVersion) = 0;
    // The check ended with a parsed file; its values are in the check object.
    virtual void OnVersionCheckParsed() = 0;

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

    // Starts fetching the version file (at most VERSION_FILE_MAX_BYTES, within
    // the version file's time bounds, net/download_limits.h) into
    // TempFilePath("Tmp") on the downloader's own thread (OnVersionCheckStarted). No URL: nothing
    // happens. A start error of the downloader ends the check at once
    // (OnVersionCheckStartFailed).
    void StartVersionCheck();

    // The end of a running check, called by the owner's WM_DOWNLOAD_FINISHED
    // handler after Stop. Code 0: parse the file (OnVersionCheckParsed, or
    // OnVersionCheckFailed); 6 (aborted): nothing, the check stays marked
    // running; others: m_netVersion = -1 and OnVersionCheckFailed.
    // Returns 1 when a version file was parsed, else 0.
    int32_t EndVersionCheck(uint32_t code);

    // Reads a simple (first character a digit) or list version file, then
    // deletes it; a simple file's version goes to OnNetVersion. false (with
    // OnVersionCheckFailed for a simple file that lacks a line) when the file
    // cannot be opened or lacks a line; false, the file deleted unread, when
    // it is larger than VERSION_FILE_MAX_BYTES; false with an empty list when
    // a list holds more than VERSION_LIST_MAX_RECORDS records
    // (core/input_limits.h).
    bool ParseVersionFile(const char* path);

    // The reading of ParseVersionFile on an open stream (a file, or the
    // bytes of a memory stream), without the size check, the deletion and
    // OnNetVersion (OnVersionCheckFailed for a simple file that lacks a line
    // comes from here). The stream stays open; its position moves.
    bool ParseVersionText(ByteStream* stream);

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
