// What a front end (the main window, kvtool's terminal) gives the update
// session: the progress bar, the questions and messages of the update, and
// the rendering of the session's state. The session calls every method on the
// front end's user-interface thread only (it moves the update worker's calls
// there through the UiDispatcher), so an implementation needs no lock.
//
// Texts of the progress bar, the questions and the messages are GBK (convert
// with core/text_codec.h); the SessionView's texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "package/province_table.h"
#include "package/update_package.h"
#include "session/session_view.h"
#include "session/workflow_host.h"

class UpdateHost {
public:
    // The progress bar (control 1007): its text, its range and its position.
    virtual void SetProgressText(const std::string& gbkText) = 0;
    virtual void SetProgressRange(int32_t lower, int32_t upper) = 0;
    virtual void SetProgressPos(int32_t pos) = 0;

    // The province choice for a package that does not fit (the province
    // dialog, modal). `package` holds the province data's entry names and
    // record counts only (no records); it lives until the call returns.
    // `capacity`: bytes left for province data. Returns 0 when the user
    // confirmed a selection, with `*confirmed` and the 34 flags of `selection`
    // (kProvinceTable order) filled; 1 otherwise.
    virtual int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity,
                                    int32_t* confirmed, int32_t selection[PROVINCE_COUNT]) = 0;

    // A message box with an OK button; an empty caption is no caption.
    virtual void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                             MessageIcon icon) = 0;

    // A question with Yes and No buttons; true only for Yes.
    virtual bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) = 0;

    // The session is closing: a question or message box of the update that is
    // open now is to be closed as if cancelled (its call then returns No, 1 or
    // nothing; the session no longer waits for the answer). Nothing open:
    // nothing to do.
    virtual void CancelQuestions() = 0;

    // The window's caption, the enabled buttons and the status line, whenever
    // any of them changed (and once at start-up).
    virtual void ShowSessionView(const SessionView& view) = 0;

protected:
    ~UpdateHost() = default;
};
