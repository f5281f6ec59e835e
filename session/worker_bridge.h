// The update session's WorkflowHost: hands the workflow's calls to the front
// end's UpdateHost on its user-interface thread. Calls made on that thread run
// at once; calls of the update worker are posted through the UiDispatcher:
// the progress calls without waiting, the questions and messages waiting for
// their answer until the bridge closes. The worker's progress calls are
// gathered while their delivery waits: the host then gets the last range,
// text and position at once (text and position in the order of their last
// calls), as fast as it takes them, instead of every step. A text that says something else (not
// only other numbers) is never passed over, nor a whole percent of the range that a position
// reached (a screen reader is told of each), and nothing that was posted after a progress call is
// delivered before it. Once closing, questions are answered as cancelled (No, 1) and messages are
// not shown, at once and also for a call already waiting. Buttons are not the bridge's business:
// the session decides them from its state (app/session_view.h), so EnableButton does nothing. The
// bridge is also the sink of the session's downloader: each message is posted to the user-interface
// thread and handed to the session.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "net/download_queue.h"
#include "session/ui_dispatcher.h"
#include "session/update_host.h"
#include "session/workflow_host.h"

class WorkerBridge final : public WorkflowHost, public DownloadNotifySink {
public:
    // Borrows the host and the dispatcher. Made on the user-interface thread,
    // which it takes for the host's. `connected` answers IsDeviceConnected on
    // any thread. `onDownloadMessage` receives the download messages on the
    // user-interface thread.
    WorkerBridge(UpdateHost& host, UiDispatcher& dispatcher, std::function<bool()> connected,
                 std::function<void(const DownloadMessage&)> onDownloadMessage);
    // Detach() first when calls may still be queued.
    ~WorkerBridge() = default;
    WorkerBridge(const WorkerBridge&) = delete;
    WorkerBridge& operator=(const WorkerBridge&) = delete;

    void EnableButton(int32_t id, bool enable) override;
    void SetProgressText(const std::string& gbkText) override;
    void SetProgressRange(int32_t lower, int32_t upper) override;
    void SetProgressPos(int32_t pos) override;
    // Only from the update worker: on the user-interface thread it returns 1
    // (not confirmed) without asking.
    int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity, int32_t* confirmed,
                            int32_t selection[PROVINCE_COUNT]) override;
    void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) override;
    bool IsDeviceConnected() override;
    void PostDownloadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Closing begins (user-interface thread): waiting questions return as
    // cancelled, later ones are not asked, messages are no longer shown, and
    // the host is told to close what it shows (CancelQuestions).
    void BeginClose();
    // The host and the dispatcher may be gone from now on: calls still queued
    // do nothing, and nothing more is posted (a worker left running after a
    // Close that gave up on it reaches neither). User-interface thread.
    void Detach();

    // Posts `call` to the user-interface thread unless detached; any thread.
    // Under the bridge's lock, so Detach never races a post; a call that
    // comes to run after Detach does nothing.
    void PostToUi(std::function<void()> call);

    bool OnUiThread() const { return std::this_thread::get_id() == m_uiThread; }

private:
    struct ProgressSlot;
    struct Shared {
        std::mutex lock;
        std::condition_variable answered;
        bool closing = false;
        bool attached = true;
        UpdateHost* host = nullptr;
        UiDispatcher* dispatcher = nullptr;
        // The worker's progress whose delivery is posted and not taken yet;
        // null when the next progress call posts a new one.
        std::shared_ptr<ProgressSlot> progress;
        // The range of the worker's last SetProgressRange.
        int32_t progressLower = 0;
        int32_t progressUpper = 0;
    };
    struct Pending;

    // Runs `call` on the host's thread and waits for it, unless closing.
    // False when it did not run to its end (closing).
    bool Ask(const std::function<void(UpdateHost&)>& call, const std::shared_ptr<Pending>& pending);
    void PostToHost(std::function<void(UpdateHost&)> call);
    // A worker's progress call: `join` tells whether it can go into the
    // pending slot, `store` puts it there; both under the bridge's lock.
    void PostProgress(const std::function<bool(const ProgressSlot&)>& join,
                      const std::function<void(ProgressSlot&)>& store);

    std::function<bool()> m_connected;
    std::function<void(const DownloadMessage&)> m_onDownloadMessage;
    std::thread::id m_uiThread;
    std::shared_ptr<Shared> m_shared;
};
