#include "app/message_box.h"

QString MessageBoxTitle(const QString& caption) {
    return caption.isEmpty() ? QStringLiteral(" ") : caption;
}

void PrepareMessageBox(QMessageBox& box, const QString& caption, const QString& text,
                       QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    box.setWindowTitle(MessageBoxTitle(caption));
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setIcon(icon);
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
