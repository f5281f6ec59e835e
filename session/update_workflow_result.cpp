// The end of an update: its temporary files go, its result is kept and its
// message shown; and the flash progress on the host.
#include <unistd.h>

#include "core/log.h"
#include "core/strings.h"
#include "session/progress_text.h"
#include "session/update_texts.h"
#include "session/update_workflow.h"
#include "session/update_workflow_failure.h"

namespace {

void DeleteIfThere(const char* path) {
    if (path[0] != '\0') {
        unlink(path);
    }
}

} // namespace

void UpdateWorkflow::Finish(const DownloadPaths& paths, const Failure& failure) {
    // The downloaded and the extracted file go; the folder and the user's own
    // package file stay.
    DeleteIfThere(paths.downloadPath);
    DeleteIfThere(paths.packagePath);

    UpdateResult result;
    result.rc = failure.rc;
    result.step = failure.step;
    result.notes = failure.notes;
    for (const std::string& note : failure.notes) {
        LogWrite(__FILE__, __LINE__, __func__, "%s", note.c_str());
    }
    if (failure.Failed()) {
        char code[16] = "";
        if (failure.rc != 0) {
            FormatBounded(code, sizeof code, "  %d", static_cast<int>(failure.rc));
        }
        result.outcome = failure.outcome;
        result.message = failure.text + code;
    } else {
        result.outcome = UPDATE_OUTCOME_OK;
        result.message = UPDATE_TEXT_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        m_lastResult = result;
    }
    if (failure.Failed()) {
        if (m_closing.load() == 0) {
            m_host.SetProgressText("");
            EnableUpdateButtons(m_host, true);
            m_host.ShowMessage(result.message, "", MESSAGE_ICON_ERROR);
        }
        return;
    }
    m_host.ShowMessage(result.message, UPDATE_CAPTION, MESSAGE_ICON_INFORMATION);
    if (m_host.IsDeviceConnected()) {
        EnableUpdateButtons(m_host, true);
    }
}

void UpdateWorkflow::OnFlashProgress(void* user, MachineContext* context, int32_t phase,
                                     uint32_t value, uint32_t startTick) {
    auto* self = static_cast<UpdateWorkflow*>(user);
    if (self != nullptr) {
        ShowFlashProgress(self->m_host, context, phase, value, startTick);
    }
}
