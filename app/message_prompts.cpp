#include "app/message_prompts.h"

#include <QMessageBox>

#include "core/text_codec.h"

namespace {

QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

} // namespace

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
    QMessageBox box(MessageBoxIcon(icon), FromGbk(gbkCaption), FromGbk(gbkText), QMessageBox::Ok,
                    m_parent);
    box.exec();
}

bool MessageBoxPrompts::AskYesNo(const std::string& gbkText, const std::string& gbkCaption) {
    QMessageBox box(QMessageBox::Question, FromGbk(gbkCaption), FromGbk(gbkText),
                    QMessageBox::Yes | QMessageBox::No, m_parent);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}
