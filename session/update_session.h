// UpdateSession: what the main window owns, for any front end, without any
// window. One session per front end (the window, one kvtool command) owns
//   - the device context (MachineContext) with the window's client rule and
//     the flash progress display,
//   - discovery: the start-up rule (storage drive seen: connect 2,000 ms
//     later), the device watcher and the rules for its arrival and removal
//     events, and the device-state refresh,
//   - the downloader (CHttpDownload) and the version check (CVersionCheck),
//   - the update workflow (UpdateWorkflow) and its worker,
//   - the settings command's checks and write,
//   - the close sequence.
// The front end gives it an UpdateHost (what it shows and asks) and a
// UiDispatcher (how a call reaches its user-interface thread); it renders
// SessionView (caption, buttons, status line) and calls the inputs below.
//
// Threads. Construct, call and destroy the session on the front end's
// user-interface thread only; the host is called there only. The update
// worker, the downloader's thread, the device watcher's thread and the task
// service's pool reach the session only through the dispatcher. The host and
// the dispatcher must outlive the session.
//
// Device events during an update. While the update worker runs, arrival and
// removal events (and the delayed start-up scan) are held back in the order
// they came and handled when the worker has ended. A removal of the device
// that the rules would act on also cancels the worker's transfers at once
// (HidLink_cancel on the device's link), so that the update fails at its next
// report instead of waiting for the read time-out. The worker never sees its
// link closed or replaced under it: only the held-back handling closes it.
//
// Close (also run by the destructor), with a bound on every wait:
//   1. closing begins: the worker's questions and messages are answered as
//      cancelled (UpdateHost::CancelQuestions closes what is open) and its
//      final message is not shown;
//   2. the device watcher stops (its thread ends at once);
//   3. the worker gets UPDATE_CLOSE_WAIT_MS to end, then its transfers are
//      cancelled and its download aborted, and it gets UPDATE_CANCEL_WAIT_MS
//      more; a worker still running then (stuck outside the device and the
//      network) is left to end by itself, and the objects it uses (context,
//      workflow, downloader) are deliberately not freed;
//   4. the downloader stops (a running transfer is aborted; see
//      CHttpDownload::Stop for its bound), the task service stops (its calls
//      only post to the dispatcher), the device context is released;
//   5. the host and the dispatcher are let go: calls still queued do nothing.
// The whole Close takes at most UPDATE_CLOSE_WAIT_MS + UPDATE_CANCEL_WAIT_MS
// plus the downloader's stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "common_z85/device_discovery.h"
#include "common_z85/device_events.h"
#include "common_z85/kv_settings_write.h"
#include "common_z85/machine_context.h"
#include "common_z85/param_page.h"
#include "net/download_queue.h"
#include "net/http_download.h"
#include "net/version_check.h"
#include "session/session_view.h"
#include "session/ui_dispatcher.h"
#include "session/update_host.h"
#include "session/update_workflow.h"
#include "session/worker_bridge.h"

struct SessionOptions {
    // 1: every client is accepted (kvtool's service commands); 0: the
    // window's rule (AcceptDeviceClient), a refused device is shown as
    // connected but can be neither updated nor configured.
    int32_t acceptEveryClient = 0;
    // 1: the device-state refresh starts the version check when a device is
    // connected and no package file is chosen (the window); 0: only
    // StartVersionCheck does (kvtool).
    int32_t checkVersionOnConnect = 1;
    // 1: Start runs the device watcher and hands its events to OnDeviceEvent.
    int32_t watchDevices = 1;
    // 1: Start applies the start-up rule and events follow the device; 0:
    // events only reach `eventTap` (kvtool watch).
    int32_t followDevices = 1;
    // Sources of the watcher (null: DeviceWatcher_defaultConfig); read by Start.
    const DeviceWatcherConfig* watchConfig = nullptr;
    // Where the storage probe looks (null fields: the system's).
    StorageProbePaths storage = {nullptr, nullptr, nullptr};
    // 1: the device lock (common_z85/device_lock.h) that Connect takes for the
    // information read is held until the session ends (kvtool: one command
    // is one writer for its whole run); 0: every operation takes it for its
    // own run (the window).
    int32_t holdDeviceLock = 0;
    // Sees every device event first, held back or not (user-interface thread).
    std::function<void(const DeviceEvent&)> eventTap;
};

// Extra results of CheckSettingsCommand and ApplySettings beside SETTINGS_*
// and SETTINGS_WRITE_*.
enum : int32_t {
    SESSION_SETTINGS_BUSY = -1, // an update runs (or the session is closing): nothing done
    // another program holds the device's lock: nothing sent (the write-back's
    // own code for it)
    SESSION_SETTINGS_DEVICE_BUSY = SETTINGS_WRITE_DEVICE_BUSY,
};

class UpdateSession : private VersionCheckOwner {
public:
    // Creates the device context (Device() is null when that failed: the
    // window then says "Error" and ends). Nothing runs yet.
    UpdateSession(UpdateHost& host, UiDispatcher& dispatcher, const SessionOptions& options = {});
    ~UpdateSession(); // Close()
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // ---- Start-up -------------------------------------------------------
    // The window's start: the watcher (watchDevices), then the start-up rule
    // (followDevices): a device seen as a storage drive gives the connecting
    // caption and a scan KV_STORAGE_CONNECT_DELAY_MS later on the task
    // service (started for it, stopped by Close), otherwise the scan runs
    // now. Shows the view once. 0 without a device context, else 1 (also
    // when no device was found or a source is missing).
    int Start();
    // Connects to the device at `path` (a hidraw path or "sim:<socket>")
    // instead of discovery's first device, reads its information and
    // refreshes, under the device's lock. KV_FIND_CONNECTED, KV_FIND_NOT_READ
    // (link open, the read failed or the client was refused: see
    // State().clientRefused), KV_FIND_BUSY (link open, another program holds
    // the device: nothing was sent) or KV_FIND_OPEN_FAILED;
    // SESSION_SETTINGS_BUSY while an update runs.
    int32_t Connect(const std::string& path);

    // ---- Inputs of the front end ---------------------------------------
    // One device event (the session's own watcher delivers its events here
    // through the dispatcher; a front end with another source may call it).
    void OnDeviceEvent(const DeviceEvent& event);
    // One download message. The session is its downloader's sink and posts
    // them here itself; a front end never needs to call it.
    void OnDownloadMessage(const DownloadMessage& message);
    // The update button (1002): ON_UPDATE_* (app/update_workflow.h).
    int32_t OnUpdate();
    // A package file chosen with the open button (1006): a running version
    // check is aborted, the file becomes the update's source and the status
    // line shows its path.
    void OnOpen(const std::string& path);
    // A dropped file: taken like OnOpen (without the abort) when its
    // extension is "dkv" (any case) and no update runs. True when taken.
    bool OnDropFile(const std::string& path);
    // Starts the version check now, also without a device (kvtool check).
    // False when none started: no version file for this brand, a check or
    // an update already runs, or the downloader could not start (the status
    // line then shows its text).
    bool StartVersionCheck();
    // Aborts the running download (the version file or the update's package)
    // without waiting; its finished message follows.
    void AbortDownload();
    // Downloads and unpacks the package that the last version check
    // announced, without a device, on the update worker
    // (UpdateWorkflow::OnFetchPackage): one download for several devices.
    // ON_UPDATE_STARTED (IsUpdateRunning until it has ended; then
    // LastUpdateResult's fetchedPackage, or the failure), ON_UPDATE_BUSY,
    // ON_UPDATE_CLOSING or ON_UPDATE_NO_THREAD.
    int32_t StartPackageFetch();
    // The package of a version check, fetched once by another session: the
    // next updates take the file at `packagePath` as the download of
    // `packageUrl`, announced with `netVersion` (so the version question is
    // asked as for a download), instead of this session's own check. The
    // file stays the caller's. An empty path goes back to this session's
    // own sources.
    void SetFetchedPackage(const std::string& packagePath, int32_t netVersion,
                           const std::string& packageUrl);
    // The settings command's refusals: SESSION_SETTINGS_BUSY, or
    // SettingsModel_checkCommand's SETTINGS_* for the connected device.
    int32_t CheckSettingsCommand();
    // Writes an edited settings page (KV_Machine_applySettings) under the
    // device's lock and refreshes: SETTINGS_WRITE_*, SESSION_SETTINGS_BUSY or
    // SESSION_SETTINGS_DEVICE_BUSY.
    int32_t ApplySettings(const ParamPage& edited);
    // 1: the next updates read back every area they write (kvtool --verify).
    void SetVerify(bool verify) { m_workflow->SetVerify(verify ? 1 : 0); }
    // The close sequence above. Further inputs are ignored afterwards.
    void Close();

    // ---- Outputs (user-interface thread) --------------------------------
    const SessionState& State() const { return m_state; }
    SessionView View() const { return SessionViewOf(m_state); }
    // The device context, for reading what the device holds. Null when it
    // could not be created. Not to be used for device operations while an
    // update runs.
    MachineContext* Device() { return m_device; }
    // The version check's values (m_netVersion, m_packageUrl, m_versionList...).
    const CVersionCheck& VersionCheck() const { return *m_check; }
    // Whether the last version check ended with a parsed file.
    bool LastCheckParsed() const { return m_lastCheckParsed; }
    // Result code and detail of the version file's last download
    // (WM_DOWNLOAD_FINISHED; 0 and 0 before one ended).
    uint32_t LastCheckCode() const { return m_lastCheckCode; }
    intptr_t LastCheckDetail() const { return m_lastCheckDetail; }
    // KV_FIND_* of the last scan or Connect.
    int32_t LastFind() const { return m_discovery.lastFind.load(); }
    // DEVICE_SOURCE_* of the running watcher (0 when none runs).
    uint32_t WatchSources() const;
    bool IsUpdateRunning() const { return m_state.updateRunning != 0; }
    UpdateResult LastUpdateResult() { return m_workflow->LastResult(); }
    // The workflow, for reading: the last confirmed province choice
    // (ProvinceConfirmed, ProvinceSelection) and whether its worker runs.
    const UpdateWorkflow& Workflow() const { return *m_workflow; }
    bool IsClosing() const { return m_closing; }

private:
    // VersionCheckOwner
    bool IsDeviceConnected() override;
    void OnVersionCheckStarted() override;
    void OnVersionCheckStartFailed(const std::string& error) override;
    void OnVersionCheckFailed() override;
    void OnNetVersion(int32_t netVersion) override;
    void OnVersionCheckParsed() override;

    // The client rule of the device context; its own object, since a worker
    // left running after Close may still read the device.
    struct ClientRule {
        int32_t acceptEveryClient = 0;
        std::atomic<int32_t> refused{0}; // the last check refused; any thread
    };
    static int ClientCheck(void* user, const ClientPage* page);
    static void OnDiscoveryRefresh(void* user);
    static void OnDiscoveryConnecting(void* user);
    static void OnDelayedScan(void* user);
    static void OnWatcherEvent(void* user, const DeviceEvent* event);

    void HandleEvent(const DeviceEvent& event);
    void RefreshDeviceState(bool mayCheckVersion);
    void OnWorkerEnded();
    bool LinkOpen() const;
    void Render();

    UpdateHost& m_host;
    SessionOptions m_options;
    SessionState m_state;
    bool m_closing = false;
    bool m_shownOnce = false;
    SessionView m_shown;

    std::unique_ptr<WorkerBridge> m_bridge;
    std::unique_ptr<CHttpDownload> m_download;
    std::unique_ptr<CVersionCheck> m_check;
    std::unique_ptr<UpdateWorkflow> m_workflow;
    MachineContext* m_device = nullptr;
    DeviceDiscovery m_discovery;
    DeviceWatcher* m_watcher = nullptr;
    bool m_taskServiceStarted = false;
    bool m_checkWithoutDevice = false;
    std::unique_ptr<ClientRule> m_clientRule;
    bool m_lastCheckParsed = false;
    uint32_t m_lastCheckCode = 0;
    intptr_t m_lastCheckDetail = 0;

    // SetFetchedPackage's package; an empty path: none.
    struct FetchedPackage {
        std::string path;
        int32_t netVersion = 0;
        std::string url;
    };
    FetchedPackage m_fetched;

    // Events held back while the worker runs; the delayed scan as an entry
    // of its own (kind 0).
    std::deque<DeviceEvent> m_held;
};
