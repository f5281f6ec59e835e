#include "session/download_display.h"

#include <climits>
#include <cstdio>

#include "net/download_messages.h"
#include "session/update_texts.h"

namespace {

int32_t ClampToInt32(uint64_t value) {
    return value > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string FormatCount(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::string DownloadProgressText(uint64_t total, uint64_t bytes, uint64_t speed) {
    const double speedKb = static_cast<double>(speed) / 100000.0;
    std::string text = DOWNLOAD_TEXT_PROGRESS;
    if (total == 0) {
        // Without a length there is no share and no time left to show.
        text += FormatCount(bytes / 1024) + "K ";
        text += DOWNLOAD_TEXT_SPEED;
        text += Format("%.02fKb/s", speedKb);
        return text;
    }
    text += Format("%.02f%% ", static_cast<double>(bytes) / static_cast<double>(total) * 100.0);
    text += DOWNLOAD_TEXT_SPEED;
    text += Format("%.02fKb/s  ", speedKb);
    text += DOWNLOAD_TEXT_REMAINING;
    uint64_t remaining = 0;
    if (speed != 0) {
        // More received than announced leaves nothing to wait for.
        const uint64_t left = total > bytes ? total - bytes : 0;
        const double seconds = static_cast<double>(left) / 1024.0 / speedKb;
        remaining = seconds >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(seconds);
    }
    const uint64_t hours = remaining / 3600;
    const uint64_t minutes = remaining % 3600 / 60;
    if (hours > 0) {
        text += FormatCount(hours) + DOWNLOAD_TEXT_HOURS;
    }
    if (minutes > 0) {
        text += FormatCount(minutes) + DOWNLOAD_TEXT_MINUTES;
    }
    text += FormatCount(remaining % 60) + UPDATE_TEXT_SECONDS;
    return text;
}

void DownloadDisplay::OnDownloadStarted(uint64_t length, int64_t) {
    m_downloadTotal = length;
    m_host.SetProgressRange(0, ClampToInt32(length));
    m_host.SetProgressPos(0);
}

void DownloadDisplay::OnDownloadProgress(uint64_t speed, uint64_t bytes, bool versionCheckRunning) {
    if (versionCheckRunning) {
        return;
    }
    // The text first: a host that draws on every call then shows both together.
    m_host.SetProgressText(DownloadProgressText(m_downloadTotal, bytes, speed));
    m_host.SetProgressPos(ClampToInt32(bytes));
}

std::string DownloadDisplay::OnPackageDownloadFinished(uint32_t code) {
    if (code == DOWNLOAD_RESULT_OK) {
        // Without an announced length the completed download's size is not
        // known here: the last progress text stays rather than "0K".
        if (m_downloadTotal != 0) {
            OnDownloadProgress(0, m_downloadTotal, false);
        }
        return "";
    }
    if (code == DOWNLOAD_RESULT_ABORTED) {
        return "";
    }
    m_host.SetProgressText(UPDATE_TEXT_DOWNLOAD_ERROR);
    return UPDATE_TEXT_DOWNLOAD_ERROR;
}
