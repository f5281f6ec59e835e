// The update session's front end for one line of a DeviceProgress (kvtool
// update --all): the progress bar goes to the device's line, messages and
// answers become notes on it, and the questions are answered from the
// command line alone (--yes, --provinces): with several devices at work
// nothing is asked on the terminal. Called on the session's user-interface
// thread only (the device's own thread).
#pragma once

#include <string>

#include "session/update_host.h"
#include "tools/kvtool/device_progress.h"
#include "tools/kvtool/update_terminal.h"

class LineHost : public UpdateHost {
public:
    LineHost(DeviceProgress& progress, size_t line, const TerminalAnswers& answers)
        : m_progress(progress), m_line(line), m_answers(answers) {}

    void SetProgressText(const std::string& gbkText) override;
    void SetProgressRange(int32_t lower, int32_t upper) override;
    void SetProgressPos(int32_t pos) override;
    // From --provinces under the province dialog's rules, with the room
    // check of this device; without --provinces nothing is chosen.
    int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity, int32_t* confirmed,
                            int32_t selection[PROVINCE_COUNT]) override;
    void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                     MessageIcon icon) override;
    // Yes with --yes, else No.
    bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) override;
    void CancelQuestions() override {}
    void ShowSessionView(const SessionView&) override {}

    // A note of the command's own on the line (UTF-8).
    void Note(const std::string& utf8) { m_progress.Note(m_line, utf8); }
    // Why the last province choice or question refused to go on (UTF-8), "" when none did.
    const std::string& Refusal() const { return m_refusal; }

private:
    DeviceProgress& m_progress;
    size_t m_line;
    TerminalAnswers m_answers;
    std::string m_refusal;
};
