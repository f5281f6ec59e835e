// The update workflow of the main window, without the window: the update
// command (OnUpdate), the worker that runs one whole update
// (UpdateThreadProc), the handling of the package download's messages, the
// flash progress display and the close sequence. Everything it shows, enables
// or asks goes through an WorkflowHost (the window, or kvtool's terminal).
//
// Threads. OnUpdate, the download message handlers, the setters and Close run
// on the owner's user-interface thread; the worker runs on a thread of its own
// and also runs the package download (synchronously), the extraction and
// every device call, with the flash progress callback. The inputs (device,
// package file, version check values) are set by the owner while no update
// runs; OnUpdate hands their values to the worker, which reads nothing else
// of them afterwards. The device context is the worker's alone while it runs:
// the owner neither closes nor replaces its link meanwhile.
//
// Download error hand-off: the worker waits (at most DOWNLOAD_HANDOFF_WAIT_MS)
// until the host's thread has handled WM_DOWNLOAD_FINISHED of its download,
// and reads m_downloadError only under the lock that guards its writing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common_z85/machine_context.h"
#include "common_z85/write_plan.h"
#include "core/thread_object.h"
#include "net/download_queue.h"
#include "net/http_download.h"
#include "package/province_table.h"
#include "session/download_display.h"
#include "session/download_path.h"
#include "session/workflow_host.h"

class DevicePagesKeeper;

// What the last update came to; the texts are the messages it showed.
enum UpdateOutcome : int32_t {
    UPDATE_OUTCOME_NONE = 0,        // no update has ended yet
    UPDATE_OUTCOME_OK = 1,          // "更新成功！"
    UPDATE_OUTCOME_NO_SOURCE = 2,   // no package file chosen and no package URL known
    UPDATE_OUTCOME_DOWNLOAD = 3,    // the download could not start, failed or was cut off
    UPDATE_OUTCOME_BAD_PACKAGE = 4, // no package file in the download, extraction, load,
                                    // brand, province merge, a section the program needs,
                                    // or no program or boot loader for the device ("更新失败！"
                                    // with the check's code 4, 6 or 7; nothing written)
    UPDATE_OUTCOME_NO_ROOM = 5, // "数据已超过长度！": does not fit, no province choice made
    UPDATE_OUTCOME_FAILED = 6,  // "更新失败！": the device check or a write failed, or the
                                // device information could not be read
};

// Results of OnUpdate.
enum OnUpdateResult : int32_t {
    ON_UPDATE_STARTED = 0,       // the worker runs
    ON_UPDATE_NOT_CONNECTED = 1, // "   未连接硬件！" was shown
    ON_UPDATE_DECLINED = 2,      // the version question was not answered with Yes
    ON_UPDATE_BUSY = 3,          // an update is still running
    ON_UPDATE_NO_THREAD = 4,     // the worker thread could not be started
    ON_UPDATE_REFUSED = 5,       // (session) the device's client is refused: nothing shown
    ON_UPDATE_CLOSING = 6,       // (session) the session is closing
    ON_UPDATE_DEVICE_BUSY = 7,   // another program (or context) holds the device's lock:
                                 // "设备忙，请稍后再试！" was shown, nothing was sent
};

struct UpdateResult {
    int32_t outcome = UPDATE_OUTCOME_NONE;
    int32_t rc = 0;      // the last device check or write result (0: none, or success)
    std::string message; // GBK: the failure text with its "  %d" code text, or "更新成功！"
    std::string step;    // English: the step that failed and where ("writing the GPS data:
                         // write gps data at 0x21000: no good reply (-5)"), or why a
                         // download or an archive was refused; "" otherwise
    // OnFetchPackage's run that succeeded: the package file (.dkv) and the
    // downloaded file (the same file when the download was the package),
    // both left for the owner to delete; "" otherwise.
    std::string fetchedPackage;
    std::string fetchedDownload;
    std::vector<std::string> notes; // English: what became of the device's own pages
                                    // (session/device_pages_store.h), also logged
};

// How long the worker waits for the host to handle the end of its download.
inline constexpr uint32_t DOWNLOAD_HANDOFF_WAIT_MS = 30000;
// How long Close waits for a running worker before it cancels its transfers.
inline constexpr uint32_t UPDATE_CLOSE_WAIT_MS = 5000;
// How long Close then waits for the cancelled worker to end.
inline constexpr uint32_t UPDATE_CANCEL_WAIT_MS = 5000;

// A package with one program and none of the sections a full update looks at
// (OLED, voice 7 and 8, GPS 3 and the province data do not count): the update
// writes the program alone, to the board's place.
bool IsProgramOnlyPackage(const UpdatePackage* package);

// The plan of a whole update before the check fills it in: boot, program,
// voice, radar mute, GPS and update tool to be written and the settings page
// reset at the end; everything else zero.
WritePlan FullUpdatePlan();

class UpdateWorkflow {
public:
    // Borrows all three for its whole life: the host, the window's one
    // downloader and the sink that receives its messages for the host.
    UpdateWorkflow(WorkflowHost& host, CHttpDownload& download, DownloadNotifySink& sink);
    // Close(); a worker that even then has not ended is waited for without a
    // bound (logged), so that none outlives the object. An owner that must
    // not wait keeps the object alive instead (see Close).
    ~UpdateWorkflow();
    UpdateWorkflow(const UpdateWorkflow&) = delete;
    UpdateWorkflow& operator=(const UpdateWorkflow&) = delete;

    // The update button (1002). Not connected: "   未连接硬件！" (no caption,
    // error icon). Without a chosen file, with a simple version file's
    // version above 0 and a device data version that is not 0 and not below
    // it: the question "当前版本已经是最新，是否升级？" (caption "数据更新服务"),
    // and anything but Yes ends here. Then the device's lock is taken
    // (common_z85/device_lock.h; "设备忙，请稍后再试！" and nothing more when
    // another holder has it), m_closing = 0 and the worker starts; the worker
    // gives the lock back when it ends.
    int32_t OnUpdate();

    // The package download of an update alone, for an owner that updates
    // several devices with one download: downloads the version check's
    // package URL (SetNetVersion) and unpacks it on a worker of its own,
    // without a device and without any message box. ON_UPDATE_STARTED,
    // ON_UPDATE_BUSY or ON_UPDATE_NO_THREAD. When the worker has finished,
    // LastResult has UPDATE_OUTCOME_OK with fetchedPackage and
    // fetchedDownload, or the download's failure (its files deleted), with
    // the texts an update would have shown.
    int32_t OnFetchPackage();

    // The worker body (ThreadCreate with the workflow as argument).
    static void UpdateThreadProc(ThreadObject* thread, void* argument);

    // The device context's progress callback (MachineProgressCallback) with
    // the workflow as user value; shows the flash progress on the host.
    static void OnFlashProgress(void* user, MachineContext* context, int32_t phase, uint32_t value,
                                uint32_t startTick);

    // The download messages, on the host's thread. `versionCheckRunning`:
    // the owner's version check is fetching its file (m_versionCheckRunning).
    void OnDownloadStarted(uint64_t length, int64_t offset);
    void OnDownloadProgress(uint64_t speed, uint64_t bytes, bool versionCheckRunning);
    // Stops the downloader, enables the open button; with a version check
    // running returns 1 and the owner ends its check with `code`
    // (CVersionCheck::EndVersionCheck). Otherwise the package download's end
    // (DownloadDisplay) and its hand-off to the worker; returns 0.
    int32_t OnDownloadFinished(uint32_t code, intptr_t detail, bool versionCheckRunning);
    // Calls the handler of `message` (WM_DOWNLOAD_PERCENT: nothing); the
    // result of OnDownloadFinished, else 0.
    int32_t HandleDownloadMessage(const DownloadMessage& message, bool versionCheckRunning);

    // The window's close: m_closing = 1, then waits up to UPDATE_CLOSE_WAIT_MS
    // for a running worker. One still running then has its device transfers
    // cancelled (HidLink_cancel on the device's link: a waiting read ends
    // within HID_LINK_CANCEL_SLICE_MS) and its download aborted, and is waited
    // for up to UPDATE_CANCEL_WAIT_MS more. True when no worker runs any
    // longer; false when it still runs (stuck outside the device and the
    // download): it is then left running, and the owner must keep this object,
    // the host, the downloader and the device context alive for it. A worker
    // that fails after m_closing shows nothing; the host must not block
    // Close's thread on the worker's calls meanwhile.
    bool Close();

    // Called on the worker thread when a worker has finished (after
    // LastResult is set and IsRunning turned false), under the workflow's
    // lock: it must only hand the news on (post it) and return. Set while no
    // update runs.
    void SetWorkerEndedCallback(std::function<void()> ended) { m_workerEndedCallback = ended; }

    // Whether a worker runs (from OnUpdate until it has finished). Any thread.
    bool IsRunning() const;
    // Waits up to `timeoutMs` for the worker to finish; true when none runs.
    bool WaitUntilIdle(uint32_t timeoutMs);
    // The result of the last worker that finished. Any thread.
    UpdateResult LastResult();
    // 1 once Close has begun (until the next OnUpdate).
    int32_t IsClosing() const { return m_closing.load(); }

    // The inputs, set by the owner while no update runs.
    // The device (borrowed; the owner connects and releases it).
    void SetDevice(MachineContext* device) { m_device = device; }
    MachineContext* Device() const { return m_device; }
    // The package file chosen by the user; "" when none.
    void SetLocalPackagePath(const std::string& path) { m_localPackagePath = path; }
    const std::string& LocalPackagePath() const { return m_localPackagePath; }
    // The version check's package, already fetched by the owner
    // (OnFetchPackage on another workflow): the update takes the file at
    // `path` instead of downloading the package URL, and asks the version
    // question as for a download; the file stays the owner's. "" when none.
    void SetFetchedPackage(const std::string& path) { m_fetchedPackagePath = path; }
    // The last version check: kind of the file (0: simple), its version
    // (YYYYMMDD; -1 after a failed check; 0 while unknown) and package URL.
    void SetNetVersion(int32_t isList, int32_t netVersion, const std::string& packageUrl);
    int32_t NetVersionIsList() const { return m_netVersionIsList; }
    int32_t NetVersion() const { return m_netVersion; }
    const std::string& PackageUrl() const { return m_packageUrl; }

    // The last confirmed province choice (the worker writes it; read it while
    // no update runs): the confirmed flag and the 34 flags in table order.
    int32_t ProvinceConfirmed() const { return m_provinceConfirmed; }
    const int32_t* ProvinceSelection() const { return m_provinceSelection; }
    // 1: read back every area the update writes (kvtool update --verify).
    void SetVerify(int32_t verify) { m_verify = verify; }

private:
    struct Run {
        std::string localPackagePath;
        std::string fetchedPackagePath;
        std::string packageUrl;
        bool fetchOnly = false; // OnFetchPackage: download and unpack, nothing more
    };
    struct Failure;

    void RunUpdate();
    void RunFetch();
    int DownloadPackage(const std::string& url, DownloadPaths* paths, std::string* packagePath,
                        Failure* failure);
    bool WaitForDownloadEnd(uint32_t* code, intptr_t* detail, std::string* error);
    void WritePackage(UpdatePackage* package, Failure* failure);
    void WriteFullPlan(UpdatePackage* package, WritePlan* plan, const DevicePagesKeeper& keeper,
                       Failure* failure);
    // Asks the host for the provinces that fit into `gpsRoom` bytes and
    // merges them into `package`; false with `failure` set when none were
    // chosen or the merge failed.
    bool ChooseProvinces(UpdatePackage* package, uint32_t gpsRoom, Failure* failure);
    void Finish(const DownloadPaths& paths, const Failure& failure);

    MachineContext* m_device = nullptr;
    std::string m_localPackagePath;
    std::string m_fetchedPackagePath;
    int32_t m_netVersionIsList = 0;
    int32_t m_netVersion = 0;
    std::string m_packageUrl;
    int32_t m_verify = 0;
    int32_t m_provinceConfirmed = 0;
    int32_t m_provinceSelection[PROVINCE_COUNT] = {};

    CHttpDownload& m_download;
    WorkflowHost& m_host;
    DownloadNotifySink& m_sink;
    std::function<void()> m_workerEndedCallback;
    DownloadDisplay m_display;
    std::atomic<int32_t> m_closing{0};
    Run m_run; // written by OnUpdate before the worker starts, then read by it only

    // Guards the worker's life and the last result.
    mutable std::mutex m_threadLock;
    std::condition_variable m_workerEnded;
    ThreadObject* m_updateThread = nullptr; // the running worker; null once it has finished
    bool m_workerActive = false;
    UpdateResult m_lastResult;

    // Guards the download error hand-off.
    std::mutex m_downloadLock;
    std::condition_variable m_downloadHandled;
    std::string m_downloadError; // set by OnDownloadFinished for a failed package download
    bool m_downloadFinished = false;
    uint32_t m_downloadCode = 0;
    intptr_t m_downloadDetail = 0;
};
