/*
 * Shows one device's update on its line of a shared DeviceProgress and answers the questions
 * without prompting, from the replies in m_answers. Texts that arrive as GBK are converted to
 * UTF-8 before they go on. A refusal is kept in m_refusal as well as noted.
 */
#include "tools/kvtool/line_host.h"

#include "core/text_codec.h"
#include "session/province_choice.h"
#include "tools/kvtool/update_provinces.h"

void LineHost::SetProgressText(const std::string& gbk) {
    m_progress.SetText(m_line, GbkToUtf8(gbk));
}

void LineHost::SetProgressRange(int32_t lower, int32_t upper) {
    m_progress.SetRange(m_line, lower, upper);
}

void LineHost::SetProgressPos(int32_t pos) { m_progress.SetPos(m_line, pos); }

// Returns 0 with confirmed and selection filled in, or 1 with both untouched when no list was
// given or the list was turned down.
int32_t LineHost::SelectProvinces(const UpdatePackage* package, uint32_t capacity,
                                  int32_t* confirmed, int32_t selection[PROVINCE_COUNT]) {
    ProvinceChoice choice;
    choice.Begin(package, capacity);
    PrintFunction print = [this](const std::string& line) { Note(line); };
    PrintFunction refuse = [this](const std::string& line) {
        // Overwritten by each refusal, so the last one stands.
        m_refusal = line;
        Note(line);
    };
    if (!m_answers.haveProvinces) {
        refuse("the package does not fit into the device (room for " +
               std::to_string(capacity / 1024) +
               "K of province data): choose provinces with --provinces LIST");
        return 1;
    }
    if (!ChooseProvincesFromList(choice, m_answers.provinces, print, refuse)) {
        return 1;
    }
    *confirmed = choice.m_confirmed;
    for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
        selection[i] = choice.m_selected[i];
    }
    return 0;
}

void LineHost::ShowMessage(const std::string& gbkText, const std::string&, MessageIcon) {
    Note(GbkToUtf8(gbkText));
}

bool LineHost::AskYesNo(const std::string& gbk, const std::string&) {
    const std::string question = GbkToUtf8(gbk);
    if (m_answers.yes) {
        Note(question + " yes (--yes)");
        return true;
    }
    m_refusal = question + " no: --yes updates it anyway";
    Note(m_refusal);
    return false;
}
