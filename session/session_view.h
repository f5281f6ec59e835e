// What the main window shows of the session, as data: the caption, which
// buttons are enabled and the status line, computed by one pure function of
// the session's state (the decisions of the window's device-state refresh,
// its version check and its update). A front end only renders a SessionView;
// kvtool prints parts of it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/calendar.h"

// The caption's state.
enum SessionCaption : int32_t {
    SESSION_CAPTION_STARTUP = 0,    // "数据更新服务": before the first scan
    SESSION_CAPTION_CONNECTING = 1, // + "    正在连接...": a storage drive was asked to switch
    SESSION_CAPTION_CONNECTED = 2, // + "   连接成功！" + "   当前版本：" + the data version
    SESSION_CAPTION_NO_DEVICE = 3, // + "   未连接硬件！"
    SESSION_CAPTION_NO_ACCESS = 4, // + the no-rights text that names the udev rule
};

// What the status line (control 1032) shows.
enum SessionStatus : int32_t {
    SESSION_STATUS_NONE = 0,
    SESSION_STATUS_FETCHING = 1,     // "正在获取网络版本，请稍候..."
    SESSION_STATUS_NET_VERSION = 2,  // "网络版本号：" + netVersion
    SESSION_STATUS_CHECK_FAILED = 3, // "获取版本失败！请使用本地文件更新！"
    SESSION_STATUS_START_ERROR = 4,  // the downloader's start error (startError)
    SESSION_STATUS_PACKAGE_FILE = 5, // the chosen package file (localPackagePath)
};

// The session's state; the session keeps it on the user-interface thread.
struct SessionState {
    int32_t caption = SESSION_CAPTION_STARTUP; // SESSION_CAPTION_*
    int32_t connected = 0;                     // the device context, its channel and its link exist
    int32_t clientRefused = 0;                 // connected, but the client check refused the device
    CalendarTime dataStamp = {};               // the connected device's gpsStamp (year 0: none)
    std::string localPackagePath;              // the chosen package file (UTF-8 path); "" none
    int32_t packageAnnounced = 0;         // the last version file named a package or list records
    int32_t versionCheckRunning = 0;      // the version file is being fetched
    int32_t updateRunning = 0;            // the update worker runs
    int32_t updateDownloadEnded = 0;      // ... and its package download has ended
    int32_t status = SESSION_STATUS_NONE; // SESSION_STATUS_*
    int32_t netVersion = 0;               // for SESSION_STATUS_NET_VERSION
    std::string startError;               // for SESSION_STATUS_START_ERROR (GBK)
};

// Control ids of the main window's buttons.
enum SessionButton : int32_t {
    SESSION_BUTTON_CONFIGURE = 1000,
    SESSION_BUTTON_UPDATE = 1002,
    SESSION_BUTTON_OPEN = 1006,
    SESSION_BUTTON_CLOSE = 1008,
};

struct SessionView {
    int32_t captionState = SESSION_CAPTION_STARTUP;
    std::string caption;                  // UTF-8
    bool configureEnabled = false;        // 1000
    bool updateEnabled = false;           // 1002
    bool openEnabled = true;              // 1006
    bool closeEnabled = true;             // 1008: always
    std::string statusLine;               // UTF-8
    int32_t status = SESSION_STATUS_NONE; // what the status line shows (SESSION_STATUS_*)

    bool operator==(const SessionView&) const = default;
};

// The rules:
//   caption: by `caption`; the connected text carries the data version
//     ("%d%02d%02d" of dataStamp, nothing when its year is 0); a device whose
//     client was refused is shown as no device (its link stays open, but
//     what was read of it before the check is not its data version);
//   configure (1000): connected, client accepted, no update running;
//   update (1002): the same, and a package file chosen or announced;
//   open (1006): no version check running, and no update running unless its
//     package download has ended;
//   close (1008): always;
//   status line: by `status`.
SessionView SessionViewOf(const SessionState& state);

// The caption's text alone (UTF-8).
std::string SessionCaptionText(int32_t caption, const CalendarTime& dataStamp);
