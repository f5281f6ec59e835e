/*
 * Ties one device, the version check, the downloader and the update worker to a front end, with
 * m_state as the single record of what is going on. Watcher, pool and worker callbacks are posted
 * through the bridge to the user-interface thread, where handlers change m_state and call Render.
 * While updateRunning is set the device belongs to the worker, so device events wait in m_held
 * until OnWorkerEnded replays them. Close must silence these sources before the objects they point
 * to are destroyed.
 */
#include "session/update_session.h"

#include <cstring>

#include "common_z85/device_enum.h"
#include "common_z85/device_lock.h"
#include "common_z85/device_match.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_settings_write.h"
#include "common_z85/settings_model.h"
#include "core/alloc.h"
#include "core/log.h"
#include "core/task_service.h"
#include "session/brand_check.h"
#include "session/download_path.h"

namespace {

// The held-back entry that stands for the delayed start-up scan.
constexpr int32_t kHeldDelayedScan = 0;

} // namespace

// The construction order follows the references: the check and the workflow borrow the bridge and
// the downloader, and the device keeps raw pointers to the client rule and the workflow. The
// workflow exists before the device, so it gets its device pointer afterwards through SetDevice.
UpdateSession::UpdateSession(UpdateHost& host, UiDispatcher& dispatcher,
                             const SessionOptions& options)
    : m_host(host), m_options(options) {
    m_bridge = std::make_unique<WorkerBridge>(
        host, dispatcher, [this] { return LinkOpen(); },
        [this](const DownloadMessage& m) { OnDownloadMessage(m); });
    m_download = std::make_unique<CHttpDownload>();
    VersionCheckOwner& owner = *this;
    m_check = std::make_unique<CVersionCheck>(owner, *m_download, *m_bridge);
    m_workflow = std::make_unique<UpdateWorkflow>(*m_bridge, *m_download, *m_bridge);
    m_clientRule = std::make_unique<ClientRule>();
    m_clientRule->acceptEveryClient = options.acceptEveryClient;
    m_device = KV_Machine_create(ClientCheck, m_clientRule.get(), UpdateWorkflow::OnFlashProgress,
                                 m_workflow.get());
    m_workflow->SetDevice(m_device);
    WorkerBridge* bridge = m_bridge.get();
    // The bridge is detached before the session goes, so a late call does nothing.
    m_workflow->SetWorkerEndedCallback(
        [this, bridge] { bridge->PostToUi([this] { OnWorkerEnded(); }); });
    KV_Machine_initDiscovery(&m_discovery, m_device, &m_options.storage, OnDiscoveryRefresh,
                             OnDiscoveryConnecting, this);
    m_discovery.delayedScan = OnDelayedScan;
}

UpdateSession::~UpdateSession() { Close(); }

// ---- Start-up ---------------------------------------------------------------

int UpdateSession::Start() {
    // A null device means that creating it failed or that Close has run; 0 is returned and no view
    // is shown.
    if (m_device == nullptr || m_closing) {
        return 0;
    }
    // The task service (its timer thread and ten pool threads) is started
    // when the delayed connect of a storage drive needs it
    // (OnDiscoveryConnecting), not for every window.
    if (m_options.watchDevices && m_watcher == nullptr) {
        // Registered ahead of the first scan, so that a device plugged in between the two steps is
        // still reported.
        RegisterDeviceEvents(m_options.watchConfig, OnWatcherEvent, this, &m_watcher);
    }
    if (m_options.followDevices) {
        KV_Machine_startDiscovery(&m_discovery);
    }
    // Shows the start-up view. If discovery has already led to the same view, Render drops this
    // one.
    Render();
    return 1;
}

// Opens the device at a given path instead of searching for one. Returns SESSION_SETTINGS_BUSY
// when no attempt can be made, otherwise a KV_FIND_ value that starts as open failed and is
// replaced as the link, the lock and the read succeed or fail.
int32_t UpdateSession::Connect(const std::string& path) {
    if (m_device == nullptr || m_closing || m_state.updateRunning) {
        return SESSION_SETTINGS_BUSY;
    }
    int32_t result;
    {
        // Held across open, lock and read, and given up at the end of the block, before
        // RefreshDeviceState renders and perhaps starts a version check.
        std::lock_guard<std::mutex> guard(m_discovery.lock);
        // Drops the verdict on an earlier device. ClientCheck does not write the flag when
        // acceptEveryClient is set, so an old refusal would otherwise remain.
        m_clientRule->refused.store(0);
        result = KV_FIND_OPEN_FAILED;
        if (KV_Machine_openLink(m_device, path.c_str())) {
            // The information read sends commands: never beside another writer.
            int32_t locked = KV_Machine_lock(m_device);
            if (locked == DEVICE_LOCK_BUSY) {
                result = KV_FIND_BUSY;
            } else if (locked != DEVICE_LOCK_OK && locked != DEVICE_LOCK_NESTED) {
                result = KV_FIND_NOT_READ;
            } else {
                result = KV_Machine_readInfo(m_device) ? KV_FIND_CONNECTED : KV_FIND_NOT_READ;
                // With holdDeviceLock the lock outlives this call and keeps other writers away
                // from the device.
                if (!m_options.holdDeviceLock) {
                    KV_Machine_unlock(m_device);
                }
            }
        }
    }
    // Stored before the refresh, which reads it to choose between the no-access and the no-device
    // caption.
    m_discovery.lastFind.store(result);
    RefreshDeviceState(true);
    return result;
}

// ---- Device events ------------------------------------------------------------

void UpdateSession::OnWatcherEvent(void* user, const DeviceEvent* event) {
    auto* self = static_cast<UpdateSession*>(user);
    // The posted call runs later, so it carries its own copy of the event instead of the watcher's
    // pointer.
    DeviceEvent copy = *event;
    // The watcher is stopped before the session goes, so `self` is valid here.
    self->m_bridge->PostToUi([self, copy] { self->OnDeviceEvent(copy); });
}

void UpdateSession::OnDelayedScan(void* user) {
    // On a pool thread of the task service, which Close stops before the
    // session goes.
    auto* self = static_cast<UpdateSession*>(user);
    self->m_bridge->PostToUi([self] {
        if (self->m_closing) {
            return;
        }
        // The worker owns the device now. The scan joins the held events as an entry of kind 0,
        // which keeps its place among them when they are replayed.
        if (self->m_state.updateRunning) {
            DeviceEvent scan = {};
            scan.kind = kHeldDelayedScan;
            self->m_held.push_back(scan);
            return;
        }
        KV_Machine_scanDevices(&self->m_discovery);
    });
}

void UpdateSession::OnDeviceEvent(const DeviceEvent& event) {
    if (m_closing) {
        return;
    }
    // The tap comes before the tests for following and updating, so it also sees events that are
    // ignored or held. A replay goes straight to HandleEvent and does not tap an event twice.
    if (m_options.eventTap) {
        m_options.eventTap(event);
    }
    if (!m_options.followDevices) {
        return;
    }
    if (m_state.updateRunning) {
        // A removal is held like any other event, even when the link is cancelled below: the
        // cancel concerns the worker's transfers, while the replay does the discovery's part.
        m_held.push_back(event);
        if (event.kind == DEVICE_EVENT_REMOVAL && event.deviceClass == DEVICE_CLASS_HID &&
            HidMatchesDevice(event.name) && m_device != nullptr && m_device->channel != nullptr) {
            // Only the cancel flag: the link stays open and the worker's.
            HidLink_cancel(m_device->channel->link);
        }
        return;
    }
    HandleEvent(event);
}

// Common path for live and replayed events. It must not run during an update, because both
// branches let discovery work on the device.
void UpdateSession::HandleEvent(const DeviceEvent& event) {
    if (event.kind == kHeldDelayedScan) {
        KV_Machine_scanDevices(&m_discovery);
        return;
    }
    m_clientRule->refused.store(0);
    KV_Machine_handleDeviceEvent(&m_discovery, &event);
}

void UpdateSession::OnDiscoveryRefresh(void* user) {
    static_cast<UpdateSession*>(user)->RefreshDeviceState(true);
}

// The start flag only ever goes up here: a later TaskServiceStart that returns something other
// than 1 must not erase it, or Close would leave the service running.
void UpdateSession::OnDiscoveryConnecting(void* user) {
    auto* self = static_cast<UpdateSession*>(user);
    // Its delayed scan runs on the task service, which Close stops again.
    self->m_taskServiceStarted = TaskServiceStart() == 1 || self->m_taskServiceStarted;
    self->m_state.caption = SESSION_CAPTION_CONNECTING;
    self->Render();
}

// The user pointer is the ClientRule and not the session, because Close leaves that object alive
// for a worker that did not end. The verdict is kept in an atomic, which RefreshDeviceState picks
// up on its own thread.
int UpdateSession::ClientCheck(void* user, const ClientPage* page) {
    auto* rule = static_cast<ClientRule*>(user);
    if (rule->acceptEveryClient) {
        return 1;
    }
    int accepted = AcceptDeviceClient(nullptr, page);
    rule->refused.store(accepted ? 0 : 1);
    return accepted;
}

bool UpdateSession::LinkOpen() const { return KV_Machine_isConnected(m_device) != 0; }

// Rebuilds the device part of m_state from the device itself. A refused device still gets the
// connected caption state here; SessionViewOf turns it into no device. Callers pass false after an
// update or a settings write, so that the refresh starts no version check.
void UpdateSession::RefreshDeviceState(bool mayCheckVersion) {
    m_state.connected = LinkOpen() ? 1 : 0;
    m_state.clientRefused = m_state.connected && m_clientRule->refused.load() ? 1 : 0;
    m_state.dataStamp = m_state.connected ? m_device->gpsStamp : CalendarTime{};
    if (m_state.connected) {
        m_state.caption = SESSION_CAPTION_CONNECTED;
        // A chosen package file rules out the automatic check, whose progress would replace the
        // file's path in the status line.
        if (mayCheckVersion && m_options.checkVersionOnConnect &&
            m_state.localPackagePath.empty() && !m_state.clientRefused) {
            StartVersionCheck();
        }
    } else {
        m_state.caption = m_discovery.lastFind.load() == KV_FIND_NO_ACCESS
                              ? SESSION_CAPTION_NO_ACCESS
                              : SESSION_CAPTION_NO_DEVICE;
    }
    Render();
}

uint32_t UpdateSession::WatchSources() const { return DeviceWatcher_sources(m_watcher); }

// ---- Version check and downloads ---------------------------------------------

bool UpdateSession::StartVersionCheck() {
    // One check at a time, and none beside an update, since both use the same downloader.
    if (m_closing || m_state.updateRunning || m_state.versionCheckRunning) {
        return false;
    }
    m_lastCheckParsed = false;
    m_lastCheckCode = 0;
    m_lastCheckDetail = 0;
    // Makes IsDeviceConnected answer true during the start call, so the check can begin with no
    // device attached. It is cleared right after, and later questions get the real link state.
    m_checkWithoutDevice = true;
    m_check->StartVersionCheck();
    m_checkWithoutDevice = false;
    // Reports what the callbacks left behind: 1 after OnVersionCheckStarted, 0 after
    // OnVersionCheckStartFailed.
    return m_state.versionCheckRunning != 0;
}

bool UpdateSession::IsDeviceConnected() { return m_checkWithoutDevice || LinkOpen(); }

void UpdateSession::OnVersionCheckStarted() {
    m_state.versionCheckRunning = 1;
    m_state.status = SESSION_STATUS_FETCHING;
    Render();
}

void UpdateSession::OnVersionCheckStartFailed(const std::string& error) {
    m_state.versionCheckRunning = 0;
    m_state.status = SESSION_STATUS_START_ERROR;
    m_state.startError = error;
    Render();
}

// Leaves versionCheckRunning alone; OnDownloadMessage clears it once the check has been wound up.
void UpdateSession::OnVersionCheckFailed() {
    m_state.status = SESSION_STATUS_CHECK_FAILED;
    Render();
}

void UpdateSession::OnNetVersion(int32_t netVersion) {
    m_state.status = SESSION_STATUS_NET_VERSION;
    m_state.netVersion = netVersion;
    Render();
}

void UpdateSession::OnVersionCheckParsed() {
    m_lastCheckParsed = true;
    // A version list announces a package when it has records, a single version when it has a URL.
    // A check that ends without reaching this point keeps the previous answer, because
    // StartVersionCheck does not reset it.
    m_state.packageAnnounced = m_check->m_netVersionIsList ? !m_check->m_versionList.empty()
                                                           : !m_check->m_packageUrl.empty();
    Render();
}

void UpdateSession::OnDownloadMessage(const DownloadMessage& message) {
    if (m_closing) {
        return;
    }
    // Read once before the message is handled, so the workflow judges it by the state in which it
    // arrived.
    const bool checkRunning = m_check->m_versionCheckRunning.load() != 0;
    if (message.message != WM_DOWNLOAD_FINISHED) {
        m_workflow->HandleDownloadMessage(message, checkRunning);
        return;
    }
    const auto code = static_cast<uint32_t>(message.wParam);
    // A nonzero result marks the end of the version check's download. Zero during an update means
    // that the package download has ended, which enables the Open button while the worker goes on.
    if (m_workflow->HandleDownloadMessage(message, checkRunning) != 0) {
        m_lastCheckCode = code;
        m_lastCheckDetail = message.lParam;
        m_check->EndVersionCheck(code);
        // An aborted check has ended too: the next download is shown again.
        m_check->m_versionCheckRunning.store(0);
        m_state.versionCheckRunning = 0;
    } else if (m_state.updateRunning) {
        m_state.updateDownloadEnded = 1;
    }
    Render();
}

void UpdateSession::AbortDownload() { m_download->Abort(); }

// ---- Commands -------------------------------------------------------------------

int32_t UpdateSession::OnUpdate() {
    if (m_closing) {
        return ON_UPDATE_CLOSING;
    }
    if (m_state.updateRunning) {
        return ON_UPDATE_BUSY;
    }
    // The refusal counts only while the link is open; without a link the call goes on to the
    // workflow.
    if (LinkOpen() && m_state.clientRefused) {
        return ON_UPDATE_REFUSED;
    }
    // The workflow is given all its inputs afresh before each start, so a file chosen during an
    // update applies to the next one.
    m_workflow->SetDevice(m_device);
    m_workflow->SetLocalPackagePath(m_state.localPackagePath);
    m_workflow->SetFetchedPackage(m_fetched.path);
    // A package handed over by SetFetchedPackage brings its own version and URL, which replace
    // those of the last check; the 0 below says that it is not a version list.
    if (m_fetched.path.empty()) {
        m_workflow->SetNetVersion(m_check->m_netVersionIsList, m_check->m_netVersion,
                                  m_check->m_packageUrl);
    } else {
        m_workflow->SetNetVersion(0, m_fetched.netVersion, m_fetched.url);
    }
    int32_t started = m_workflow->OnUpdate();
    // Setting the flag after the start is in time even for a very short worker: its end is posted
    // to this same thread and can run only after this method has returned.
    if (started == ON_UPDATE_STARTED) {
        m_state.updateRunning = 1;
        m_state.updateDownloadEnded = 0;
        Render();
    }
    return started;
}

// Uses the same updateRunning flag as OnUpdate, so the two exclude each other and OnWorkerEnded
// finishes either. No device is needed, hence no test of the link or the client.
int32_t UpdateSession::StartPackageFetch() {
    if (m_closing) {
        return ON_UPDATE_CLOSING;
    }
    if (m_state.updateRunning) {
        return ON_UPDATE_BUSY;
    }
    m_workflow->SetNetVersion(m_check->m_netVersionIsList, m_check->m_netVersion,
                              m_check->m_packageUrl);
    int32_t started = m_workflow->OnFetchPackage();
    if (started == ON_UPDATE_STARTED) {
        m_state.updateRunning = 1;
        m_state.updateDownloadEnded = 0;
        Render();
    }
    return started;
}

// Kept for the next OnUpdate. An empty path goes back to the result of the version check.
void UpdateSession::SetFetchedPackage(const std::string& packagePath, int32_t netVersion,
                                      const std::string& packageUrl) {
    m_fetched.path = packagePath;
    m_fetched.netVersion = netVersion;
    m_fetched.url = packageUrl;
}

// The order matters: the running flag falls first, since the replay loop stops while it is set,
// then the held events are handled, and the refresh comes last to show their outcome. A removal
// followed by an arrival thus closes the link and then lets discovery look for the device again.
void UpdateSession::OnWorkerEnded() {
    if (m_closing || !m_state.updateRunning) {
        return;
    }
    m_state.updateRunning = 0;
    m_state.updateDownloadEnded = 0;
    // What happened meanwhile, in its order; a removal closes the link now.
    while (!m_held.empty() && !m_state.updateRunning) {
        // Copied and popped before it is handled, so the queue is consistent if handling leads
        // back into the session.
        DeviceEvent event = m_held.front();
        m_held.pop_front();
        HandleEvent(event);
    }
    // The update read the device again: the caption shows its new data.
    RefreshDeviceState(false);
    // The package and the worker's buffers are freed; the heap gives their
    // pages back instead of holding them for the rest of the session.
    CoreReleaseFreeMemory();
}

// May be called while an update runs. The new path stays in m_state and does not reach the running
// workflow, which receives its path in OnUpdate.
void UpdateSession::OnOpen(const std::string& path) {
    if (m_closing) {
        return;
    }
    if (!m_download->IsFinished()) {
        m_download->Abort(); // a running version check ends with code 6
    }
    m_state.localPackagePath = path;
    m_state.status = SESSION_STATUS_PACKAGE_FILE;
    Render();
}

// Stricter than OnOpen: during an update, or for a name that is not a package's, it returns false
// and leaves the state as it was.
bool UpdateSession::OnDropFile(const std::string& path) {
    if (m_closing || m_state.updateRunning || !IsPackageFileName(path.c_str())) {
        return false;
    }
    m_state.localPackagePath = path;
    m_state.status = SESSION_STATUS_PACKAGE_FILE;
    Render();
    return true;
}

int32_t UpdateSession::CheckSettingsCommand() {
    if (m_closing || m_state.updateRunning) {
        return SESSION_SETTINGS_BUSY;
    }
    return SettingsModel_checkCommand(m_device);
}

// Tests again although CheckSettingsCommand has passed, because an update or a close can begin
// while the settings editor is open.
int32_t UpdateSession::ApplySettings(const ParamPage& edited) {
    if (m_closing || m_state.updateRunning) {
        return SESSION_SETTINGS_BUSY;
    }
    // One writer per device: the write-back holds the device's lock.
    int32_t result = KV_Machine_applySettingsLocked(m_device, &edited);
    // Any other result may follow an attempt that touched the device, so its state is read into
    // the view again. With the lock held elsewhere nothing was written and the view still stands.
    if (result != SETTINGS_WRITE_DEVICE_BUSY) {
        RefreshDeviceState(false);
    }
    return result;
}

// ---- View and close ----------------------------------------------------------------

void UpdateSession::Render() {
    if (m_closing) {
        return;
    }
    SessionView view = SessionViewOf(m_state);
    // A view equal to the last one is not sent. The separate flag lets the first view through even
    // when it equals a default SessionView.
    if (m_shownOnce && view == m_shown) {
        return;
    }
    // Remembered before the host is called, so a Render from inside ShowSessionView compares with
    // the new view and does not repeat it.
    m_shown = view;
    m_shownOnce = true;
    m_host.ShowSessionView(view);
}

// Runs once; the destructor's call after an explicit Close returns at once. It quiets the watcher,
// the worker and the task service in turn, then detaches the bridge, and only then lets go of the
// device.
void UpdateSession::Close() {
    if (m_closing) {
        return;
    }
    // Set first, so calls already queued and those arriving during the steps below return without
    // acting.
    m_closing = true;
    m_bridge->BeginClose();
    // The watcher's callback uses the session and its bridge, so it has to end while both exist.
    DeviceWatcher_stop(m_watcher);
    m_watcher = nullptr;
    const bool workerEnded = m_workflow->Close();
    // The downloader is stopped completely only when the worker no longer needs it; otherwise its
    // transfer is merely aborted.
    if (workerEnded) {
        m_download->Stop();
    } else {
        m_download->Abort();
    }
    // OnDelayedScan runs on the service's pool threads with a raw session pointer, so the pool
    // must end before the bridge is detached.
    if (m_taskServiceStarted) {
        TaskServiceStop();
        m_taskServiceStarted = false;
    }
    m_bridge->Detach();
    if (!workerEnded) {
        // The worker still uses these; freeing them would pull them from
        // under it. The program is ending, so they are left to it.
        LogWrite(__FILE__, __LINE__, __func__,
                 "the update worker did not end; its objects are left to it");
        (void)m_workflow.release();
        (void)m_download.release();
        (void)m_bridge.release();
        (void)m_clientRule.release();
        // Forgotten without a release, because the worker still holds the device.
        m_device = nullptr;
        return;
    }
    // The workflow drops its pointer before the device is released. The workflow and the client
    // rule, which the device's callbacks point to, are still alive at that moment.
    m_workflow->SetDevice(nullptr);
    KV_Machine_release(m_device);
    m_device = nullptr;
    m_held.clear();
}
