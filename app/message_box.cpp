/*
 * Gives message boxes a common set-up for their title, text, icon, buttons and screen-reader
 * names. ExecMessageBox prepares and runs a box in one call; a caller that must adjust the box
 * first uses PrepareMessageBox and runs it itself.
 */
#include "app/message_box.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

// What the icon says, for a screen reader: the kind of message.
QString IconName(QMessageBox::Icon icon) {
    switch (icon) {
    case QMessageBox::Information:
        return QCoreApplication::translate("MessageBox", "信息");
    case QMessageBox::Warning:
        return QCoreApplication::translate("MessageBox", "警告");
    case QMessageBox::Critical:
        return QCoreApplication::translate("MessageBox", "错误");
    case QMessageBox::Question:
        return QCoreApplication::translate("MessageBox", "问题");
    default:
        return QString();
    }
}

} // namespace

QString MessageBoxTitle(const QString& caption) {
    // A single space looks blank but is not an empty title.
    return caption.isEmpty() ? QStringLiteral(" ") : caption;
}

void PrepareMessageBox(QMessageBox& box, const QString& caption, const QString& text,
                       QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    box.setWindowTitle(MessageBoxTitle(caption));
    box.setText(text);
    // Characters such as < in the text are shown as they are, not read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(icon);
    // The label is found by Qt's internal object name; if it is absent, the icon just gets no
    // accessible name.
    if (auto* picture = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
        picture->setAccessibleName(IconName(icon));
    }
    box.setStandardButtons(buttons);
    box.setAccessibleName(caption.isEmpty() ? text : caption);
    box.setAccessibleDescription(text);
}

int ExecMessageBox(QWidget* parent, const QString& caption, const QString& text,
                   QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    QMessageBox box(parent);
    PrepareMessageBox(box, caption, text, icon, buttons);
    return box.exec();
}
