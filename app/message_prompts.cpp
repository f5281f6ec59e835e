/*
 * Shows prompts by converting their GBK texts and handing them to the shared message box
 * functions. Both calls block until the user closes the box.
 */
#include "app/message_prompts.h"

#include <QMessageBox>

#include "app/message_box.h"
#include "app/ui_texts.h"

// A value without its own case gets the error icon.
QMessageBox::Icon MessageBoxIcon(MessageIcon icon) {
    switch (icon) {
    case MESSAGE_ICON_INFORMATION:
        return QMessageBox::Information;
    case MESSAGE_ICON_QUESTION:
        return QMessageBox::Question;
    case MESSAGE_ICON_ERROR:
    default:
        return QMessageBox::Critical;
    }
}

void MessageBoxPrompts::ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                                    MessageIcon icon) {
    ExecMessageBox(m_parent, UiText(gbkCaption), UiComposedText(gbkText), MessageBoxIcon(icon));
}

bool MessageBoxPrompts::AskYesNo(const std::string& gbkText, const std::string& gbkCaption) {
    QMessageBox box(m_parent);
    PrepareMessageBox(box, UiText(gbkCaption), UiComposedText(gbkText), QMessageBox::Question,
                      QMessageBox::Yes | QMessageBox::No);
    // Set after PrepareMessageBox, because the Yes button must already exist to become the
    // default.
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box without pressing Yes counts as no.
    return box.exec() == QMessageBox::Yes;
}
