// kvtool update's host of the update workflow: the program's main thread
// plays the window's user-interface thread. Calls that come from the update
// worker are queued for the main thread (UiQueue), which runs them between
// the download messages; calls made on the main thread run at once.
//
// The progress bar is drawn on one line that redraws itself on a terminal
// (percentage, status text, elapsed time) and becomes plain lines otherwise;
// questions and the province choice are asked on the terminal; messages are
// printed as lines, the last one being the final message of the update.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/update_host.h"
#include "common_z85/machine_context.h"
#include "net/download_queue.h"

// Tasks for the main thread.
class UiQueue {
public:
    UiQueue() : m_uiThread(std::this_thread::get_id()) {}

    bool IsUiThread() const { return std::this_thread::get_id() == m_uiThread; }
    // Queues `task` (any thread); runs it at once on the main thread.
    void Post(std::function<void()> task);
    // Runs `task` on the main thread and returns once it has run.
    void Send(const std::function<void()>& task);
    // Main thread: runs the oldest task, waiting up to `timeoutMs` for one.
    // False when none came.
    bool RunOne(uint32_t timeoutMs);
    bool Empty();

private:
    std::thread::id m_uiThread;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<std::function<void()>> m_tasks;
};

// The answers kvtool gives for the user when it may not ask.
struct TerminalAnswers {
    bool yes = false;                      // --yes: the version question is answered with Yes
    bool haveProvinces = false;            // --provinces given
    std::vector<int32_t> provinces;        // its provinces, table indexes in the order given
    const std::atomic<int>* interrupted{}; // set by Ctrl-C
};

class TerminalHost : public UpdateHost, public DownloadNotifySink {
public:
    TerminalHost(UiQueue& ui, const TerminalAnswers& answers);

    void SetDevice(MachineContext* device) { m_device = device; }
    // Receives the download messages on the main thread.
    void SetDownloadHandler(std::function<void(const DownloadMessage&)> handler) {
        m_downloadHandler = std::move(handler);
    }

    void EnableButton(int32_t id, bool enable) override;
    void SetProgressText(const std::string& gbkText) override;
    void SetProgressRange(int32_t lower, int32_t upper) override;
    void SetProgressPos(int32_t pos) override;
    int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity, int32_t* confirmed,
                            int32_t selection[PROVINCE_COUNT]) override;
    void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) override;
    bool IsDeviceConnected() override;

    void PostDownloadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // A line on standard output (UTF-8), below the progress bar. Main thread.
    void PrintLine(const std::string& utf8);
    // A line on standard error. Main thread.
    void PrintError(const std::string& utf8);

private:
    // Main-thread parts.
    void DoSetText(const std::string& gbk);
    void DoSetRange(int32_t lower, int32_t upper);
    void DoSetPos(int32_t pos);
    int32_t DoSelectProvinces(const UpdatePackage* package, uint32_t capacity, int32_t* confirmed,
                              int32_t selection[PROVINCE_COUNT]);
    bool DoAskYesNo(const std::string& gbk);
    void Draw();
    void ClearBar();

    UiQueue& m_ui;
    TerminalAnswers m_answers;
    MachineContext* m_device = nullptr;
    std::function<void(const DownloadMessage&)> m_downloadHandler;
    bool m_stdoutTerminal;
    bool m_stdinTerminal;

    // The progress bar; main thread only.
    std::chrono::steady_clock::time_point m_start;
    int32_t m_lower = 0;
    int32_t m_upper = 0;
    int32_t m_pos = 0;
    std::string m_text; // UTF-8
    bool m_barShown = false;
    int32_t m_lastBucket = 0;
    std::string m_lastPrinted;
    std::chrono::steady_clock::time_point m_lastDraw;
};

// Reads one line from standard input into `line` (without its end). False at
// the end of input, on an error, or when `interrupted` is set meanwhile.
bool ReadTerminalLine(std::string* line, const std::atomic<int>* interrupted);
