// The package's download and its unpacking on the worker, and the download
// messages on the host's thread.
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/byte_stream.h"
#include "core/input_limits.h"
#include "core/log.h"
#include "net/download_failure_text.h"
#include "net/download_limits.h"
#include "package/archive_extract.h"
#include "session/update_texts.h"
#include "session/update_workflow.h"
#include "session/update_workflow_failure.h"

namespace {

// The progress bar of the host as the extraction's progress display.
class HostProgressBar : public ProgressBar {
public:
    explicit HostProgressBar(WorkflowHost& host) : m_host(host) {}
    void SetRange(int32_t lower, int32_t upper) override { m_host.SetProgressRange(lower, upper); }
    void SetPos(int32_t pos) override { m_host.SetProgressPos(pos); }

private:
    WorkflowHost& m_host;
};

// English words for a failed package download, for the log and kvtool.
std::string DownloadFailureStep(uint32_t code, intptr_t detail) {
    return "downloading the package: " + DownloadFailureText(code, detail, DOWNLOAD_KIND_PACKAGE);
}

// Whether the archive's package member may be unpacked into `folder`: it
// declares at most PACKAGE_MEMBER_MAX_BYTES and the folder's file system has
// room for it. Asked before anything is written; `why` tells a refusal. An
// archive without a member passes: the extraction then finds none itself.
bool HasRoomForMember(const char* archivePath, const char* folder, std::string* why) {
    uint64_t declared = 0;
    if (!PackageMemberSize(archivePath, &declared)) {
        return true;
    }
    if (declared > PACKAGE_MEMBER_MAX_BYTES) {
        *why = "unpacking the package: its " + std::to_string(declared) +
               " bytes are more than the " + std::to_string(PACKAGE_MEMBER_MAX_BYTES >> 20) +
               " MiB a package may have";
        return false;
    }
    uint64_t room = 0;
    if (!FolderFreeBytes(folder, &room) || declared > room) {
        *why = "unpacking the package: its " + std::to_string(declared) +
               " bytes do not fit into the " + std::to_string(room) +
               " bytes left in the temporary folder";
        return false;
    }
    return true;
}

} // namespace

int UpdateWorkflow::DownloadPackage(const std::string& url, DownloadPaths* paths,
                                    std::string* packagePath, Failure* failure) {
    m_host.SetProgressText(UPDATE_TEXT_UPDATING);
    int32_t made = MakeDownloadPaths(url.c_str(), paths);
    if (made == DOWNLOAD_PATH_BAD_NAME) {
        // Only a plain file name may come out of the URL.
        LogWrite(__FILE__, __LINE__, __func__, "package URL names no plain file: %s", url.c_str());
        failure->Set(UPDATE_TEXT_NO_PACKAGE_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
        return 0;
    }
    if (made != DOWNLOAD_PATH_OK) {
        LogWrite(__FILE__, __LINE__, __func__, "no private temporary folder for the download");
        failure->Set(UPDATE_TEXT_DOWNLOAD_ERROR, UPDATE_OUTCOME_DOWNLOAD);
        return 0;
    }
    unlink(paths->downloadPath); // a file left from before is replaced
    {
        std::lock_guard<std::mutex> lock(m_downloadLock);
        m_downloadError.clear();
        m_downloadFinished = false;
        m_downloadCode = 0;
        m_downloadDetail = 0;
    }
    m_download.Setup(&m_sink, url, paths->downloadPath);
    m_download.SetByteLimit(PACKAGE_DOWNLOAD_MAX_BYTES);
    m_download.SetTimeLimits(DownloadTimeLimitsFor(DOWNLOAD_KIND_PACKAGE));
    std::string started = m_download.Start(1);
    if (!started.empty()) {
        failure->Set(started.c_str(), UPDATE_OUTCOME_DOWNLOAD);
        return 0;
    }
    uint32_t code = 0;
    intptr_t detail = 0;
    std::string error;
    if (!WaitForDownloadEnd(&code, &detail, &error)) {
        // The host did not handle the end of the download (closing, or a
        // stuck thread): the file's state is unknown, so it is not used.
        failure->Set(UPDATE_TEXT_DOWNLOAD_ERROR, UPDATE_OUTCOME_DOWNLOAD);
        return 0;
    }
    if (!error.empty()) {
        failure->Set(error.c_str(), UPDATE_OUTCOME_DOWNLOAD);
        failure->step = DownloadFailureStep(code, detail);
        return 0;
    }
    if (code == DOWNLOAD_RESULT_ABORTED) {
        // A cut-off file is never taken for a package.
        failure->Set(UPDATE_TEXT_DOWNLOAD_ERROR, UPDATE_OUTCOME_DOWNLOAD);
        return 0;
    }
    m_host.SetProgressPos(0);

    if (IsArchiveExtension(paths->extension)) {
        m_host.SetProgressText(UPDATE_TEXT_EXTRACTING);
        if (!HasRoomForMember(paths->downloadPath, paths->folder, &failure->step)) {
            LogWrite(__FILE__, __LINE__, __func__, "%s", failure->step.c_str());
            failure->Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
            return 0;
        }
        ByteStream* out = NewFileStream(paths->packagePath, STREAM_WRITE);
        if (out == nullptr) {
            failure->Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
            return 0;
        }
        HostProgressBar bar(m_host);
        int extracted = ExtractPackageFromArchive(paths->downloadPath, out, &bar);
        ReleaseStream(out);
        if (!extracted) {
            failure->Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
            return 0;
        }
        *packagePath = paths->packagePath;
    } else if (IsPackageExtension(paths->extension)) {
        *packagePath = paths->downloadPath;
    } else {
        failure->Set(UPDATE_TEXT_NO_PACKAGE_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
        return 0;
    }
    return 1;
}

bool UpdateWorkflow::WaitForDownloadEnd(uint32_t* code, intptr_t* detail, std::string* error) {
    std::unique_lock<std::mutex> lock(m_downloadLock);
    bool ended =
        m_downloadHandled.wait_for(lock, std::chrono::milliseconds(DOWNLOAD_HANDOFF_WAIT_MS),
                                   [this] { return m_downloadFinished || m_closing.load() != 0; });
    if (!ended || !m_downloadFinished) {
        return false;
    }
    *code = m_downloadCode;
    *detail = m_downloadDetail;
    *error = m_downloadError;
    return true;
}

void UpdateWorkflow::OnDownloadStarted(uint64_t length, int64_t offset) {
    m_display.OnDownloadStarted(length, offset);
}

void UpdateWorkflow::OnDownloadProgress(uint64_t speed, uint64_t bytes, bool versionCheckRunning) {
    m_display.OnDownloadProgress(speed, bytes, versionCheckRunning);
}

int32_t UpdateWorkflow::OnDownloadFinished(uint32_t code, intptr_t detail,
                                           bool versionCheckRunning) {
    m_download.Stop();
    m_host.EnableButton(BUTTON_OPEN, true);
    if (versionCheckRunning) {
        return 1;
    }
    std::string error = m_display.OnPackageDownloadFinished(code);
    {
        std::lock_guard<std::mutex> lock(m_downloadLock);
        m_downloadError = error;
        m_downloadCode = code;
        m_downloadDetail = detail;
        m_downloadFinished = true;
    }
    m_downloadHandled.notify_all();
    return 0;
}

int32_t UpdateWorkflow::HandleDownloadMessage(const DownloadMessage& message,
                                              bool versionCheckRunning) {
    switch (message.message) {
    case WM_DOWNLOAD_STARTED:
        OnDownloadStarted(message.wParam, message.lParam);
        return 0;
    case WM_DOWNLOAD_PROGRESS:
        OnDownloadProgress(message.wParam, static_cast<uint64_t>(message.lParam),
                           versionCheckRunning);
        return 0;
    case WM_DOWNLOAD_FINISHED:
        return OnDownloadFinished(static_cast<uint32_t>(message.wParam), message.lParam,
                                  versionCheckRunning);
    default:
        return 0; // WM_DOWNLOAD_PERCENT: nothing to show
    }
}
