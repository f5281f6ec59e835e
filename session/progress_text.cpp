/*
 * Shows flash progress on a host: phase 0 sets up the bar, and later phases format the status line
 * and move the bar.
 */
#include "session/progress_text.h"

#include <cstdio>
#include <cstring>

#include "core/tick.h"
#include "session/update_texts.h"

std::string FlashProgressText(const char* statusText, uint32_t value, uint32_t elapsedSeconds) {
    char text[STATUS_TEXT_SIZE + 96];
    std::snprintf(text, sizeof text, "%s%s %.02f%%   %s %d %s",
                  statusText != nullptr ? statusText : "", UPDATE_TEXT_WRITTEN,
                  static_cast<double>(value) / 100.0, UPDATE_TEXT_TIME,
                  static_cast<int>(elapsedSeconds), UPDATE_TEXT_SECONDS);
    return text;
}

void ShowFlashProgress(WorkflowHost& host, const MachineContext* context, int32_t phase,
                       uint32_t value, uint32_t startTick) {
    if (phase == 0) {
        host.SetProgressRange(0, static_cast<int32_t>(value));
        host.SetProgressPos(0);
        return;
    }
    uint32_t elapsed = (CoreTickCount() - startTick) / 1000u;
    char status[STATUS_TEXT_SIZE] = "";
    if (context != nullptr) {
        // The whole array is copied and its last byte forced to zero, so formatting stops inside
        // the buffer even if the source has no terminator. A null context gives an empty status.
        std::memcpy(status, context->statusText, sizeof status);
        status[sizeof status - 1] = '\0';
    }
    // The text first: a host that draws on every call then shows both together.
    host.SetProgressText(FlashProgressText(status, value, elapsed));
    host.SetProgressPos(static_cast<int32_t>(value));
}
