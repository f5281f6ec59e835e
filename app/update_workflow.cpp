#include "app/update_workflow.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "app/brand_check.h"
#include "app/progress_text.h"
#include "app/update_texts.h"
#include "common_z85/client_table.h"
#include "common_z85/device_failure.h"
#include "common_z85/device_lock.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_flash_update.h"
#include "core/byte_stream.h"
#include "core/calendar.h"
#include "core/input_limits.h"
#include "core/log.h"
#include "core/strings.h"
#include "package/archive_extract.h"
#include "package/province_merge.h"
#include "package/update_package.h"

struct UpdateWorkflow::Failure {
    std::string text; // GBK; empty while nothing failed
    int32_t rc = 0;   // the last device check or write result
    int32_t outcome = UPDATE_OUTCOME_OK;
    std::string step; // English: which device step failed, and where

    void Set(const char* gbk, int32_t kind) {
        text = gbk;
        outcome = kind;
    }
    // A failed device step: "更新失败！" with the step's code.
    void Device(int32_t code, const char* what, const MachineContext* device) {
        Set(UPDATE_TEXT_FAILED, UPDATE_OUTCOME_FAILED);
        rc = code;
        char where[2 * DEVICE_FAILURE_STEP_SIZE];
        KV_Machine_failureText(device, where, sizeof where);
        step = what;
        if (where[0] != '\0') {
            step += std::string(": ") + where;
        }
    }
    bool Failed() const { return !text.empty(); }
};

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

void EnableUpdateButtons(WorkflowHost& host, bool enable) {
    host.EnableButton(BUTTON_UPDATE, enable);
    host.EnableButton(BUTTON_CONFIGURE, enable);
    host.EnableButton(BUTTON_OPEN, enable);
}

// The device's data version: the YYYYMMDD number of its GPS data, 0 without one.
uint32_t DeviceDataVersion(const MachineContext* device) {
    if (device == nullptr || device->gpsStamp.year == 0) {
        return 0;
    }
    return CalendarDateNumber(&device->gpsStamp);
}

// English words for a failed package download, for the log and kvtool.
std::string DownloadFailureStep(uint32_t code, intptr_t detail) {
    if (code == DOWNLOAD_RESULT_READ && detail == DOWNLOAD_DETAIL_TOO_LARGE) {
        return "downloading the package: it is larger than the " +
               std::to_string(PACKAGE_DOWNLOAD_MAX_BYTES >> 20) + " MiB a package may have";
    }
    return "downloading the package: result " + std::to_string(code) + ", code " +
           std::to_string(detail);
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

void DeleteIfThere(const char* path) {
    if (path[0] != '\0') {
        unlink(path);
    }
}

} // namespace

bool IsProgramOnlyPackage(const UpdatePackage* p) {
    return p->program.entryCount == 1 && p->boot.size == 0 && p->radarMute.size == 0 &&
           p->gps1.size == 0 && p->voice1.size == 0 && p->voice2.size == 0 &&
           p->updateTool.size == 0 && p->voice3.size == 0 && p->voice4.size == 0 &&
           p->voice5.size == 0 && p->voice6.size == 0 && p->gps2.size == 0 &&
           p->provinceFixed.rawSize == 0 && p->provinceFixed.entryCount == 0;
}

WritePlan FullUpdatePlan() {
    WritePlan plan;
    std::memset(&plan, 0, sizeof plan);
    plan.writeBoot = plan.writeProgram = plan.writeVoice = 1;
    plan.writeRadarMute = plan.writeGps = plan.writeUpdateTool = 1;
    plan.resetSettings = 1;
    return plan;
}

UpdateWorkflow::UpdateWorkflow(WorkflowHost& host, CHttpDownload& download,
                               DownloadNotifySink& sink)
    : m_download(download), m_host(host), m_sink(sink), m_display(host) {}

UpdateWorkflow::~UpdateWorkflow() {
    if (!Close()) {
        LogWrite(__FILE__, __LINE__, __func__, "waiting for an update worker that does not end");
        std::unique_lock<std::mutex> lock(m_threadLock);
        m_workerEnded.wait(lock, [this] { return !m_workerActive; });
    }
}

void UpdateWorkflow::SetNetVersion(int32_t isList, int32_t netVersion,
                                   const std::string& packageUrl) {
    m_netVersionIsList = isList;
    m_netVersion = netVersion;
    m_packageUrl = packageUrl;
}

int32_t UpdateWorkflow::OnUpdate() {
    if (m_device == nullptr || !m_host.IsDeviceConnected()) {
        m_host.ShowMessage(UPDATE_TEXT_NOT_CONNECTED, "", MESSAGE_ICON_ERROR);
        return ON_UPDATE_NOT_CONNECTED;
    }
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (m_workerActive) {
            return ON_UPDATE_BUSY;
        }
    }
    const uint32_t deviceNumber = DeviceDataVersion(m_device);
    const int32_t networkNumber = m_netVersionIsList == 0 ? m_netVersion : 0;
    // A file the user chose is never compared with the device's version.
    if (m_localPackagePath.empty() && networkNumber > 0 && deviceNumber != 0 &&
        deviceNumber >= static_cast<uint32_t>(networkNumber)) {
        if (!m_host.AskYesNo(UPDATE_TEXT_ALREADY_NEWEST, UPDATE_CAPTION)) {
            return ON_UPDATE_DECLINED;
        }
    }
    // One writer per device: the lock is held from here until the worker ends.
    int32_t locked = KV_Machine_lock(m_device);
    if (locked == DEVICE_LOCK_BUSY) {
        m_host.ShowMessage(UPDATE_TEXT_DEVICE_BUSY, "", MESSAGE_ICON_ERROR);
        return ON_UPDATE_DEVICE_BUSY;
    }
    if (locked != DEVICE_LOCK_OK && locked != DEVICE_LOCK_NESTED) {
        LogWrite(__FILE__, __LINE__, __func__, "device lock: %s",
                 KV_Machine_lockResultText(locked));
        m_host.ShowMessage(UPDATE_TEXT_NOT_CONNECTED, "", MESSAGE_ICON_ERROR);
        return ON_UPDATE_NOT_CONNECTED;
    }
    m_closing.store(0);
    m_run.localPackagePath = m_localPackagePath;
    m_run.packageUrl = m_netVersionIsList == 0 ? m_packageUrl : std::string();
    std::lock_guard<std::mutex> lock(m_threadLock);
    // The lock is held across the start, so the worker's end always finds
    // m_updateThread set.
    m_workerActive = true;
    m_updateThread = ThreadCreate(UpdateThreadProc, this);
    if (m_updateThread == nullptr) {
        m_workerActive = false;
        KV_Machine_unlock(m_device);
        return ON_UPDATE_NO_THREAD;
    }
    return ON_UPDATE_STARTED;
}

void UpdateWorkflow::UpdateThreadProc(ThreadObject* thread, void* argument) {
    auto* self = static_cast<UpdateWorkflow*>(argument);
    self->RunUpdate();
    KV_Machine_unlock(self->m_device); // taken by OnUpdate
    std::lock_guard<std::mutex> lock(self->m_threadLock);
    if (self->m_updateThread == thread) {
        self->m_updateThread = nullptr;
        ThreadDestroy(thread, 0); // frees the object now; the thread ends right after
    }
    self->m_workerActive = false;
    self->m_workerEnded.notify_all();
    if (self->m_workerEndedCallback) {
        self->m_workerEndedCallback();
    }
    // Nothing of the workflow is touched after the lock is released: Close
    // may destroy it from then on.
}

void UpdateWorkflow::RunUpdate() {
    Failure failure;
    EnableUpdateButtons(m_host, false);
    DownloadPaths paths;
    std::memset(&paths, 0, sizeof paths);

    std::string packagePath;
    // Nothing is planned for a device whose information did not all come
    // (or whose client was refused): checked before anything is fetched.
    if (KV_Machine_checkDeviceRead(m_device) != PLAN_OK) {
        failure.Device(PLAN_DEVICE_UNREAD, KV_Machine_planResultText(PLAN_DEVICE_UNREAD), m_device);
    } else if (!m_run.localPackagePath.empty()) {
        packagePath = m_run.localPackagePath;
    } else if (m_run.packageUrl.empty()) {
        failure.Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_NO_SOURCE);
    } else {
        DownloadPackage(m_run.packageUrl, &paths, &packagePath, &failure);
    }

    if (!failure.Failed()) {
        UpdatePackage* package = LoadUpdatePackage(packagePath.c_str());
        // A package whose directory lists sections outside the file is
        // damaged: what is missing would never reach the device.
        if (package == nullptr || package->damagedSections != 0 || !IsPackageForBrand(package)) {
            if (package != nullptr && package->damagedSections != 0) {
                LogWrite(__FILE__, __LINE__, __func__,
                         "package damaged: sections 0x%X lie outside the file",
                         package->damagedSections);
            }
            failure.Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
        } else {
            m_host.SetProgressText(UPDATE_TEXT_UPDATING);
            WritePackage(package, &failure);
        }
        FreeUpdatePackage(package);
    }
    Finish(paths, failure);
}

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

void UpdateWorkflow::WritePackage(UpdatePackage* package, Failure* failure) {
    if (IsProgramOnlyPackage(package)) {
        int32_t written = KV_Machine_writeProgramOnly(m_device, package, 1, m_verify);
        if (written != FLASH_WRITE_OK) {
            failure->Device(written, KV_Machine_writeResultText(written), m_device);
        }
        return;
    }

    WritePlan plan = FullUpdatePlan();
    plan.verify = m_verify;

    int32_t rc = KV_Machine_checkParamAndMainSetting(m_device, &plan, package);
    failure->rc = rc;
    if (rc == PLAN_NO_ROOM) {
        if (package->provinceData.entryCount == 0) {
            failure->Set(UPDATE_TEXT_TOO_LONG, UPDATE_OUTCOME_NO_ROOM);
            return;
        }
        int32_t confirmed = 0;
        int32_t selection[PROVINCE_COUNT] = {};
        // No window to ask in once the host is closing.
        int32_t answer = m_closing.load() != 0
                             ? 1
                             : m_host.SelectProvinces(package, plan.gpsRoom, &confirmed, selection);
        if (answer != 0) {
            failure->Set(UPDATE_TEXT_TOO_LONG, UPDATE_OUTCOME_NO_ROOM);
            return;
        }
        m_provinceConfirmed = confirmed;
        std::memcpy(m_provinceSelection, selection, sizeof m_provinceSelection);
        if (m_provinceConfirmed == 0) {
            failure->Set(UPDATE_TEXT_TOO_LONG, UPDATE_OUTCOME_NO_ROOM);
            return;
        }
        if (!MergeProvinceData(package, m_provinceSelection)) {
            failure->Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
            return;
        }
        plan.provinceMode = m_provinceConfirmed;
        rc = KV_Machine_checkParamAndMainSetting(m_device, &plan, package);
        failure->rc = rc;
        if (rc == PLAN_NO_ROOM) {
            failure->Set(UPDATE_TEXT_TOO_LONG, UPDATE_OUTCOME_NO_ROOM);
            return;
        }
    }
    if (rc == PLAN_NO_VOICE) {
        failure->Set(UPDATE_TEXT_NO_VOICE, UPDATE_OUTCOME_BAD_PACKAGE);
        return;
    }
    if (rc == PLAN_NO_GPS) {
        failure->Set(UPDATE_TEXT_BAD_FILE, UPDATE_OUTCOME_BAD_PACKAGE);
        return;
    }
    if (rc != PLAN_OK) {
        // A device step that failed (settings write, erase, read-back), or
        // a package the program cannot use: "更新失败！" with the code.
        failure->Device(rc, KV_Machine_planResultText(rc), m_device);
        return;
    }
    if (plan.voiceSize == 0) {
        failure->Set(UPDATE_TEXT_FAILED, UPDATE_OUTCOME_FAILED);
        return;
    }
    plan.writeClientId =
        (m_device->layout502 != plan.layout502 ||
         KV_Machine_findClient(reinterpret_cast<const char*>(m_device->clientPage.bytes)) == -1)
            ? 1
            : 0;
    rc = KV_Machine_write(m_device, &plan, package);
    failure->rc = rc;
    if (rc != FLASH_WRITE_OK) {
        failure->Device(rc, KV_Machine_writeResultText(rc), m_device);
    }
}

void UpdateWorkflow::Finish(const DownloadPaths& paths, const Failure& failure) {
    // The downloaded and the extracted file go; the folder and the user's own
    // package file stay.
    DeleteIfThere(paths.downloadPath);
    DeleteIfThere(paths.packagePath);

    UpdateResult result;
    result.rc = failure.rc;
    result.step = failure.step;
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

bool UpdateWorkflow::Close() {
    m_closing.store(1);
    {
        std::lock_guard<std::mutex> lock(m_downloadLock);
        m_downloadHandled.notify_all();
    }
    std::unique_lock<std::mutex> lock(m_threadLock);
    // Taken from the worker, so that it does not release its thread object
    // itself: this joins it.
    ThreadObject* thread = m_updateThread;
    m_updateThread = nullptr;
    auto idle = [this] { return !m_workerActive; };
    if (!m_workerEnded.wait_for(lock, std::chrono::milliseconds(UPDATE_CLOSE_WAIT_MS), idle)) {
        // A thread cannot be ended from outside: its transfers are made to
        // fail instead, so it ends at its next report. The link stays the
        // worker's: only its cancel flag is touched.
        LogWrite(__FILE__, __LINE__, __func__,
                 "update still running after %u ms; cancelling its transfers",
                 static_cast<unsigned>(UPDATE_CLOSE_WAIT_MS));
        if (m_device != nullptr && m_device->channel != nullptr) {
            HidLink_cancel(m_device->channel->link);
        }
        m_download.Abort();
        if (!m_workerEnded.wait_for(lock, std::chrono::milliseconds(UPDATE_CANCEL_WAIT_MS), idle)) {
            LogWrite(__FILE__, __LINE__, __func__,
                     "update worker still running after its cancel; left to end by itself");
            lock.unlock();
            ThreadDestroy(thread, 0); // the thread frees its object when its body returns
            return false;
        }
    }
    lock.unlock();
    if (thread != nullptr) {
        ThreadDestroy(thread, 1); // the body has returned: this only joins
    }
    return true;
}

bool UpdateWorkflow::IsRunning() const {
    std::lock_guard<std::mutex> lock(m_threadLock);
    return m_workerActive;
}

bool UpdateWorkflow::WaitUntilIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_threadLock);
    return m_workerEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return !m_workerActive; });
}

UpdateResult UpdateWorkflow::LastResult() {
    std::lock_guard<std::mutex> lock(m_threadLock);
    return m_lastResult;
}
