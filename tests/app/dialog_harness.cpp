/*
 * Finds, answers, photographs and checks Qt windows for tests. An application-wide event filter
 * records each message box on its Show event and answers it from a zero-delay timer; the same kind
 * of timer runs a test's step inside a dialog's exec(). The readability check walks the visible
 * widgets of a window, compares the width each text needs with the width it has, and asks the
 * accessibility interface for names. Filter and timers need a live QApplication and a running
 * event loop.
 */
#include "tests/app/dialog_harness.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

QWidget* FindControl(const QWidget* root, int id) {
    for (QWidget* child : root->findChildren<QWidget*>()) {
        // A widget without the property gives an invalid QVariant, which toInt() would turn into
        // 0; isValid() keeps such widgets from matching a search for id 0.
        const QVariant value = child->property("kvId");
        if (value.isValid() && value.toInt() == id) {
            return child;
        }
    }
    return nullptr;
}

MessageBoxAnswerer::MessageBoxAnswerer() { qApp->installEventFilter(this); }

MessageBoxAnswerer::~MessageBoxAnswerer() { qApp->removeEventFilter(this); }

bool MessageBoxAnswerer::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box != nullptr && event->type() == QEvent::Show) {
        // Copied before the answer, because the box may be gone once it has closed.
        m_seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        // Answer once the box's own loop runs.
        QPointer<QMessageBox> guarded(box);
        QTimer::singleShot(0, box, [guarded] {
            if (guarded == nullptr) {
                return;
            }
            if (QAbstractButton* ok = guarded->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                // A box with only Yes and No, for example, has no OK button, so button() gives
                // null.
                guarded->reject();
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

void WhenShown(QDialog* dialog, std::function<void()> step) {
    // With the dialog as context the timer is dropped if the dialog dies first. The dialog is used
    // again after the step, so the step may close it but must not delete it.
    QTimer::singleShot(0, dialog, [dialog, step = std::move(step)] {
        step();
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
}

bool SavePicture(QWidget* widget, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return widget->grab().save(path, "PNG");
}

bool HasChinese(const QString& text) {
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // U+3002, U+4E2D and U+FF01 each fall into one of the ranges. The loop sees UTF-16 units,
        // so an ideograph beyond U+FFFF arrives as two surrogates and matches none.
        if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x3400 && u <= 0x9FFF) ||
            (u >= 0xFF00 && u <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

namespace {

// The text a control shows, and the width it needs for it; {"", 0} for a
// control without a text of its own.
std::pair<QString, int> ShownText(QWidget* w, QAccessibleInterface* iface) {
    const QFontMetrics metrics = w->fontMetrics();
    // Must come before the QAbstractButton branch: a check box is a button too, but its size hint
    // also counts the indicator.
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        return {box->text(), box->sizeHint().width()};
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        // A 50 pixel text with a 16 pixel icon needs 50 + 16 + 4 + 8 = 78 pixels, without an icon
        // 58.
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return {button->text(), metrics.horizontalAdvance(button->text()) + icon + 8};
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        return {group->title(), metrics.horizontalAdvance(group->title()) + 16};
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Width 0 passes any width check, as wrapped text can break into lines; the text is still
        // returned for the language check.
        if (label->wordWrap() || !label->pixmap().isNull()) {
            return {label->text(), 0};
        }
        return {label->text(), metrics.horizontalAdvance(label->text()) + 2 * label->margin()};
    }
    if (w->inherits("CTextProgressCtrl") && iface != nullptr) {
        const QString text = iface->text(QAccessible::Value);
        return {text, metrics.horizontalAdvance(text)};
    }
    return {QString(), 0};
}

bool NeedsName(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return !label->pixmap().isNull();
    }
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
           qobject_cast<QComboBox*>(w) || w->inherits("CTextProgressCtrl");
}

} // namespace

void ExpectReadable(QWidget* window, bool english) {
    if (english) {
        EXPECT_FALSE(HasChinese(window->windowTitle())) << window->windowTitle().toStdString();
    }
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren() leaves out the window itself.
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (!w->isVisible() || w->inherits("QComboBoxPrivateContainer")) {
            continue;
        }
        const std::string id =
            w->objectName().toStdString() + " (" + w->metaObject()->className() + ")";
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        const auto [text, needed] = ShownText(w, iface);
        EXPECT_LE(needed, w->width()) << id << " cuts off " << text.toStdString();
        if (english) {
            EXPECT_FALSE(HasChinese(text)) << id << ": " << text.toStdString();
            EXPECT_FALSE(HasChinese(w->accessibleName())) << id;
            EXPECT_FALSE(HasChinese(w->accessibleDescription())) << id;
        }
        if (NeedsName(w)) {
            // A missing interface ends the whole check here, since the next line dereferences it;
            // the EXPECT checks let the walk go on.
            ASSERT_NE(iface, nullptr) << id;
            EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty())
                << id << " has no name";
        }
    }
}
