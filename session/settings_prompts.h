// What the settings command shows and asks of its window: message boxes and
// one question. The member functions have UpdateHost's signatures, so a window
// that implements UpdateHost serves both with the same functions. Texts are
// GBK, as everywhere between the workflow and its hosts. User-interface
// thread only.
#pragma once

#include <string>

#include "session/update_host.h"

class SettingsPrompts {
public:
    // A message box with an OK button; an empty caption is no caption.
    virtual void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                             MessageIcon icon) = 0;
    // A question with Yes and No buttons; true only for Yes.
    virtual bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) = 0;

protected:
    ~SettingsPrompts() = default;
};
