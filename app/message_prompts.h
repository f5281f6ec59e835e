// SettingsPrompts as modal QMessageBoxes over a parent widget: the error,
// information and question icons, OK for messages, Yes and No (Yes the
// default) for questions. User-interface thread only.
#pragma once

#include <QMessageBox>

#include "session/settings_prompts.h"

class QWidget;

// The message box icon for a message's icon.
QMessageBox::Icon MessageBoxIcon(MessageIcon icon);

class MessageBoxPrompts : public SettingsPrompts {
public:
    explicit MessageBoxPrompts(QWidget* parent) : m_parent(parent) {}

    void ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& gbkText, const std::string& gbkCaption) override;

private:
    QWidget* m_parent;
};
