// kvtool's front end of the update session (UpdateHost): the program's main
// thread plays the window's user-interface thread (tools/kvtool/ui_loop.h),
// and the session hands every call to it there.
//
// The progress bar is drawn on one line that redraws itself on a terminal
// (percentage, status text, elapsed time) and becomes plain lines otherwise;
// questions and the province choice are asked on the terminal; messages are
// printed as lines, the last one being the final message of the update.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "session/update_host.h"

// The answers kvtool gives for the user when it may not ask.
struct TerminalAnswers {
    bool yes = false;                      // --yes: the version question is answered with Yes
    bool haveProvinces = false;            // --provinces given
    std::vector<int32_t> provinces;        // its provinces, table indexes in the order given
    const std::atomic<int>* interrupted{}; // set by Ctrl-C
};

class TerminalHost : public UpdateHost {
public:
    explicit TerminalHost(const TerminalAnswers& answers = {});

    void SetProgressText(const std::string& gbkText) override;
    void SetProgressRange(int32_t lower, int32_t upper) override;
    void SetProgressPos(int32_t pos) override;
    int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity, int32_t* confirmed,
                            int32_t selection[PROVINCE_COUNT]) override;
    void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) override;
    // A terminal question ends on Ctrl-C (TerminalAnswers::interrupted).
    void CancelQuestions() override {}
    // The command prints what it needs of the view itself.
    void ShowSessionView(const SessionView& view) override { m_view = view; }
    const SessionView& LastView() const { return m_view; }

    // A line on standard output (UTF-8), below the progress bar. Main thread.
    void PrintLine(const std::string& utf8);
    // A line on standard error. Main thread.
    void PrintError(const std::string& utf8);

private:
    void Draw();
    void ClearBar();

    TerminalAnswers m_answers;
    SessionView m_view;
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
