// What the update workflow needs of whoever runs it. The workflow never draws
// or asks by itself; everything it shows, enables or asks goes through this
// interface. Front ends do not implement it: the update session
// (app/update_session.h) does, and hands the calls on to the front end's
// UpdateHost on its user-interface thread; the tests implement it directly.
//
// Threads: the workflow calls these from the owner's user-interface thread
// (OnUpdate, the download messages) and from the update worker thread (the
// whole update). An implementation hands worker calls over to its
// user-interface thread. The calls that return an answer (SelectProvinces,
// ShowMessage, AskYesNo) return only once the user has answered, and the
// worker waits meanwhile; the others may return at once. Texts are GBK.
#pragma once

#include <cstdint>
#include <string>

#include "package/province_table.h"
#include "package/update_package.h"

// Controls of the main window that the update enables and disables.
enum UpdateButton : int32_t {
    BUTTON_CONFIGURE = 1000,
    BUTTON_UPDATE = 1002,
    BUTTON_OPEN = 1006,
};

enum MessageIcon : int32_t {
    MESSAGE_ICON_ERROR = 0,
    MESSAGE_ICON_INFORMATION = 1,
    MESSAGE_ICON_QUESTION = 2,
};

class WorkflowHost {
public:
    // Enables or disables button 1000, 1002 or 1006.
    virtual void EnableButton(int32_t id, bool enable) = 0;

    // The progress bar (control 1007): its text, its range and its position.
    virtual void SetProgressText(const std::string& gbkText) = 0;
    virtual void SetProgressRange(int32_t lower, int32_t upper) = 0;
    virtual void SetProgressPos(int32_t pos) = 0;

    // The province choice for a package that does not fit: `package` is the
    // loaded package (only its provinceData is read; it stays unchanged while
    // the call runs), `capacity` the bytes left for province data. Returns 0
    // when the user confirmed a selection, with `*confirmed` and the 34 flags
    // of `selection` (kProvinceTable order) filled; 1 otherwise, leaving both
    // untouched.
    virtual int32_t SelectProvinces(const UpdatePackage* package, uint32_t capacity,
                                    int32_t* confirmed, int32_t selection[PROVINCE_COUNT]) = 0;

    // A message box with an OK button; an empty caption is no caption.
    virtual void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                             MessageIcon icon) = 0;

    // A question with Yes and No buttons; true only for Yes.
    virtual bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) = 0;

    // Whether the device counts as connected now (context, channel and link present).
    virtual bool IsDeviceConnected() = 0;

protected:
    ~WorkflowHost() = default;
};
