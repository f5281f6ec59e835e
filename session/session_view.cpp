/*
 * Turns the session's plain state into the texts and button flags that a window draws.
 * SessionViewOf settles the caption state first, has SessionCaptionText build the caption from it,
 * derives the button flags and takes the status line from StatusText. Nothing is kept between
 * calls, so equal states give equal views.
 */
#include "session/session_view.h"

#include "common_z85/device_enum.h"
#include "core/text_codec.h"
#include "session/main_dialog_texts.h"
#include "session/update_texts.h"

std::string SessionCaptionText(int32_t caption, const CalendarTime& dataStamp) {
    // The pieces appended below are GBK and are converted once at the end; a UTF-8 piece added in
    // between would come out garbled. A stamp of 5 March 2024 appends 20240305.
    std::string gbk = UPDATE_CAPTION;
    switch (caption) {
    case SESSION_CAPTION_CONNECTING:
        gbk += MAIN_CAPTION_CONNECTING;
        break;
    case SESSION_CAPTION_CONNECTED: {
        char stamp[16];
        CalendarDateText(&dataStamp, stamp, sizeof stamp);
        gbk += MAIN_CAPTION_CONNECTED;
        gbk += MAIN_CAPTION_VERSION;
        gbk += stamp;
        break;
    }
    case SESSION_CAPTION_NO_DEVICE:
        gbk += UPDATE_TEXT_NOT_CONNECTED;
        break;
    case SESSION_CAPTION_NO_ACCESS:
        gbk += KV_Machine_findResultCaption(KV_FIND_NO_ACCESS);
        break;
    default:
        break;
    }
    return GbkToUtf8(gbk);
}

namespace {

std::string StatusText(const SessionState& s) {
    switch (s.status) {
    case SESSION_STATUS_FETCHING:
        return GbkToUtf8(VERSION_STATUS_FETCHING);
    case SESSION_STATUS_NET_VERSION:
        return GbkToUtf8(VERSION_STATUS_NET_VERSION) + std::to_string(s.netVersion);
    case SESSION_STATUS_CHECK_FAILED:
        return GbkToUtf8(VERSION_STATUS_FAILED);
    case SESSION_STATUS_START_ERROR:
        return GbkToUtf8(s.startError);
    case SESSION_STATUS_PACKAGE_FILE:
        // Already UTF-8, unlike startError, so it is returned unconverted.
        return s.localPackagePath;
    default:
        return "";
    }
}

} // namespace

SessionView SessionViewOf(const SessionState& s) {
    SessionView v;
    v.captionState = s.clientRefused != 0 ? SESSION_CAPTION_NO_DEVICE : s.caption;
    v.caption = SessionCaptionText(v.captionState, s.dataStamp);
    const bool usable = s.connected != 0 && s.clientRefused == 0 && s.updateRunning == 0;
    v.configureEnabled = usable;
    v.updateEnabled = usable && (!s.localPackagePath.empty() || s.packageAnnounced != 0);
    // UpdateSession::OnOpen aborts an unfinished download, so Open stays off until the update's
    // own download has ended, then comes back while the worker still runs.
    v.openEnabled =
        s.versionCheckRunning == 0 && (s.updateRunning == 0 || s.updateDownloadEnded != 0);
    v.closeEnabled = true;
    v.statusLine = StatusText(s);
    v.status = s.status;
    return v;
}
