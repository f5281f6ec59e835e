// The package download of an update on its own: one download for an owner
// that then updates several devices with the same package.
#include <unistd.h>

#include <cstring>

#include "session/update_texts.h"
#include "session/update_workflow.h"
#include "session/update_workflow_failure.h"

// Records a fetch-only run in m_run and starts the worker thread. RunFetch takes the URL from
// m_run and leaves the fetched paths or the failure in m_lastResult. A call during an active run
// changes nothing.
int32_t UpdateWorkflow::OnFetchPackage() {
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_workerActive) {
        return ON_UPDATE_BUSY;
    }
    m_closing.store(0);
    m_run = Run{};
    // Left empty for a version list, which RunFetch reports as UPDATE_OUTCOME_NO_SOURCE.
    m_run.packageUrl = m_netVersionIsList == 0 ? m_packageUrl : std::string();
    m_run.fetchOnly = true;
    m_workerActive = true;
    m_updateThread = ThreadCreate(UpdateThreadProc, this);
    if (m_updateThread == nullptr) {
        m_workerActive = false;
        return ON_UPDATE_NO_THREAD;
    }
    return ON_UPDATE_STARTED;
}

void UpdateWorkflow::RunFetch() {
    Failure failure;
    DownloadPaths paths;
    // Without a download both paths stay empty, so the cleanup skips them.
    std::memset(&paths, 0, sizeof paths);
    std::string packagePath;
    if (m_run.packageUrl.empty()) {
        failure.Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_NO_SOURCE);
    } else {
        // The return value can be dropped: each 0 follows failure.Set, which Failed() detects.
        DownloadPackage(m_run.packageUrl, &paths, &packagePath, &failure);
    }
    UpdateResult result;
    result.step = failure.step;
    if (failure.Failed()) {
        // Nothing of a failed download is ever used.
        for (const char* path : {paths.downloadPath, paths.packagePath}) {
            if (path[0] != '\0') {
                unlink(path);
            }
        }
        result.outcome = failure.outcome;
        result.message = failure.text;
    } else {
        result.outcome = UPDATE_OUTCOME_OK;
        // Both files stay on disk. They differ for an archive; a plain package gives the same path
        // twice.
        result.fetchedPackage = packagePath;
        result.fetchedDownload = paths.downloadPath;
    }
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_lastResult = result;
}
