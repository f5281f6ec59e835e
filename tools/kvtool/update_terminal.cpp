/*
 * Shows an update's progress and asks its questions on a terminal, or writes plain lines when
 * standard output is redirected. Range, position and status text are kept as state; new text or a
 * new position draws from it, while a new range shows with the next of those calls. Printed lines
 * erase the bar first, and the next drawing puts it back below them. Answers given beforehand win
 * over asking, and with neither an answer nor a terminal the question counts as declined. The
 * session's texts arrive in GBK and become UTF-8 before they are kept or printed.
 */
#include "tools/kvtool/update_terminal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/text_codec.h"
#include "session/province_choice.h"
#include "tools/kvtool/terminal_text.h"
#include "tools/kvtool/update_provinces.h"

namespace {

constexpr int kBarCells = 24;
// Limits repainting of the bar on a terminal; plain output is not held back by it.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

} // namespace

// ---- TerminalHost -------------------------------------------------------------

TerminalHost::TerminalHost(const TerminalAnswers& answers)
    : m_answers(answers), m_stdoutTerminal(isatty(STDOUT_FILENO) != 0),
      m_stdinTerminal(isatty(STDIN_FILENO) != 0), m_start(std::chrono::steady_clock::now()) {}

// Goes to the start of the line and erases to its end. Redirected output never sets the flag, so
// it gets no control codes.
void TerminalHost::ClearBar() {
    if (m_barShown) {
        std::fputs("\r\033[K", stdout);
        m_barShown = false;
    }
}

void TerminalHost::PrintLine(const std::string& utf8) {
    ClearBar();
    std::printf("%s\n", utf8.c_str());
    std::fflush(stdout);
}

void TerminalHost::PrintError(const std::string& utf8) {
    ClearBar();
    // Sends out the erased bar and earlier lines before the error; buffered output could otherwise
    // appear after it where both streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", utf8.c_str());
}

void TerminalHost::SetProgressText(const std::string& gbk) {
    m_text = GbkToUtf8(gbk);
    Draw();
}

void TerminalHost::SetProgressRange(int32_t lower, int32_t upper) {
    m_lower = lower;
    m_upper = upper;
    // A new bar starts empty; its position follows.
    m_pos = lower;
    // Tenths count afresh: a 9 left by the last bar would swallow the new bar's first line if it
    // jumped straight to 40%.
    m_lastBucket = 0;
}

void TerminalHost::SetProgressPos(int32_t pos) {
    m_pos = pos;
    Draw();
}

void TerminalHost::Draw() {
    const auto now = std::chrono::steady_clock::now();
    // -1 stands for an empty or inverted range: the bar is drawn empty, and four blanks keep the
    // share's width.
    int32_t percent = -1;
    if (m_upper > m_lower) {
        // 64 bits keep the difference and the product from overflowing. For 200 to 1000 at
        // position 500, 300 * 100 / 800 gives 37; positions outside the range end at 0 or 100.
        int64_t done = static_cast<int64_t>(m_pos) - m_lower;
        done = done < 0 ? 0 : done;
        percent = static_cast<int32_t>(done * 100 / (static_cast<int64_t>(m_upper) - m_lower));
        percent = percent > 100 ? 100 : percent;
    }
    const std::string elapsed = ElapsedText(now - m_start);
    char share[16] = "    ";
    if (percent >= 0) {
        std::snprintf(share, sizeof share, "%3d%%", percent);
    }
    if (!m_stdoutTerminal) {
        // Plain lines: a new status text on a line of its own (texts that
        // carry their own percentage are not statuses), and a line each time
        // the bar passes another tenth.
        if (!m_text.empty() && m_text != m_lastPrinted && m_text.find('%') == std::string::npos) {
            m_lastPrinted = m_text;
            std::printf("%s  %s\n", m_text.c_str(), elapsed.c_str());
        }
        // 29 gives 2 and 30 gives 3, so a line appears there. A jump from 5 to 47 prints one line,
        // and a bar that moves back may print a tenth again.
        const int32_t bucket = percent < 0 ? 0 : percent / 10;
        if (bucket > m_lastBucket && percent > 0) {
            std::printf("%s  %s  %s\n", share, m_text.c_str(), elapsed.c_str());
        }
        m_lastBucket = bucket;
        std::fflush(stdout);
        return;
    }
    // A drawing skipped here loses nothing, as the values are already stored for the next one. A
    // full bar and the first drawing after an erased one always go through.
    if (m_barShown && now - m_lastDraw < kRedrawEvery && percent != 100) {
        return;
    }
    m_lastDraw = now;
    std::string bar = "[";
    // 50 percent fills 50 * 24 / 100 = 12 cells; rounding down leaves the last cell open until
    // 100.
    int filled = percent < 0 ? 0 : percent * kBarCells / 100;
    bar += std::string(static_cast<size_t>(filled), '#');
    bar += std::string(static_cast<size_t>(kBarCells - filled), '-');
    bar += "] ";
    bar += share;
    // One column stays free so that the line does not wrap, since a carriage return could not get
    // back to the start of a wrapped one. The 4 is for the two double blanks between the parts.
    const int room =
        TerminalColumns(STDOUT_FILENO) - 1 - DisplayWidth(bar) - 4 - DisplayWidth(elapsed);
    std::string text = room > 0 ? FitWidth(m_text, room) : "";
    std::printf("\r\033[K%s  %s  %s", bar.c_str(), text.c_str(), elapsed.c_str());
    std::fflush(stdout);
    m_barShown = true;
}

// Returns 0 with both outputs filled, or 1 with both untouched when nothing was chosen.
int32_t TerminalHost::SelectProvinces(const UpdatePackage* package, uint32_t capacity,
                                      int32_t* confirmed, int32_t selection[PROVINCE_COUNT]) {
    ProvinceChoice choice;
    choice.Begin(package, capacity);
    PrintFunction print = [this](const std::string& line) { PrintLine(line); };
    PrintFunction error = [this](const std::string& line) { PrintError("kvtool update: " + line); };
    int32_t chosen = 0;
    if (m_answers.haveProvinces) {
        chosen = ChooseProvincesFromList(choice, m_answers.provinces, print, error);
    } else if (m_stdinTerminal) {
        chosen = ChooseProvincesInteractively(choice, print, [this](std::string* line) {
            return ReadTerminalLine(line, m_answers.interrupted);
        });
    } else {
        error("the package does not fit into the device (room for " +
              std::to_string(capacity / 1024) +
              "K of province data): choose provinces with --provinces LIST");
    }
    if (!chosen) {
        return 1;
    }
    *confirmed = choice.m_confirmed;
    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        selection[i] = choice.m_selected[i];
    }
    return 0;
}

void TerminalHost::ShowMessage(const std::string& gbkText, const std::string&, MessageIcon) {
    PrintLine(GbkToUtf8(gbkText));
}

bool TerminalHost::AskYesNo(const std::string& gbk, const std::string&) {
    const std::string question = GbkToUtf8(gbk);
    if (m_answers.yes) {
        PrintLine(question + " yes (--yes)");
        return true;
    }
    if (!m_stdinTerminal) {
        PrintError("kvtool update: " + question + " (no terminal to ask on: give --yes)");
        return false;
    }
    ClearBar();
    std::printf("%s [y/N] ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!ReadTerminalLine(&answer, m_answers.interrupted)) {
        // No Enter was read to end the question's line, so it is ended here; the answer counts as
        // No.
        std::printf("\n");
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

bool ReadTerminalLine(std::string* line, const std::atomic<int>* interrupted) {
    line->clear();
    // Ctrl-C must reach this read even where the caller blocks it for the
    // threads it starts.
    sigset_t signals, old;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &signals, &old);
    bool complete = false;
    for (;;) {
        if (interrupted != nullptr && interrupted->load() != 0) {
            break;
        }
        char c = 0;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        // A signal cut the read short: going round tests the flag before reading again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A last line without a newline still counts as an answer; an end of input with
            // nothing read does not.
            complete = !line->empty();
            break;
        }
        if (c == '\n') {
            complete = true;
            break;
        }
        *line += c;
    }
    // Every way out of the loop passes here, so the caller gets its own signal mask back.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return complete;
}
