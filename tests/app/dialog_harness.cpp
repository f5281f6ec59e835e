#include "tests/app/dialog_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

QWidget* FindControl(const QWidget* root, int id) {
    for (QWidget* child : root->findChildren<QWidget*>()) {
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
                guarded->reject();
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

void WhenShown(QDialog* dialog, std::function<void()> step) {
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
