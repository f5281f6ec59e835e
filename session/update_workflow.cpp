// The worker's life: the update command, the worker's body with the choice
// of the package's source and the package's load and brand check, the close
// sequence and the result.
#include "session/update_workflow.h"

#include <chrono>

#include "common_z85/device_lock.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_flash_update.h"
#include "core/calendar.h"
#include "core/log.h"
#include "package/update_package.h"
#include "session/brand_check.h"
#include "session/update_texts.h"
#include "session/update_workflow_failure.h"

namespace {

// The device's data version: the YYYYMMDD number of its GPS data, 0 without one.
uint32_t DeviceDataVersion(const MachineContext* device) {
    if (device == nullptr || device->gpsStamp.year == 0) {
        return 0;
    }
    return CalendarDateNumber(&device->gpsStamp);
}

} // namespace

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
    m_run = Run{};
    m_run.localPackagePath = m_localPackagePath;
    m_run.fetchedPackagePath = m_fetchedPackagePath;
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
    if (self->m_run.fetchOnly) {
        self->RunFetch();
    } else {
        self->RunUpdate();
        KV_Machine_unlock(self->m_device); // taken by OnUpdate
    }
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
    } else if (!m_run.fetchedPackagePath.empty()) {
        packagePath = m_run.fetchedPackagePath;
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
