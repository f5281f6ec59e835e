#include "tests/app/window_fixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "core/text_codec.h"

QApplication* TestApplication() {
    static int argc = 1;
    static char name[] = "morvane-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

namespace {

ModalSeen Describe(QWidget* widget) {
    ModalSeen seen;
    seen.seen = true;
    seen.className = widget->metaObject()->className();
    seen.title = widget->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        seen.text = box->text();
        seen.icon = box->icon();
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
        seen.nameFilters = dialog->nameFilters();
        seen.defaultSuffix = dialog->defaultSuffix();
    }
    return seen;
}

} // namespace

std::vector<ModalSeen> AnswerModals(const std::function<void()>& trigger,
                                    std::vector<std::function<void(QWidget*)>> answers,
                                    int timeoutMs) {
    std::vector<ModalSeen> seen;
    size_t next = 0;
    QPointer<QWidget> answered; // null again once that widget is gone
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == answered || !modal->isVisible()) {
            return;
        }
        answered = modal;
        seen.push_back(Describe(modal));
        if (next < answers.size()) {
            answers[next++](modal);
        } else {
            CancelDialog()(modal); // one more than the test expected: seen, and closed
        }
    });
    poll.start();
    trigger();
    WaitUntil([&] { return next >= answers.size(); }, timeoutMs);
    poll.stop();
    return seen;
}

std::function<void(QWidget*)> PressButton(QMessageBox::StandardButton button) {
    return [button](QWidget* widget) {
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            QMetaObject::invokeMethod(
                box,
                [box, button] {
                    box->button(button) ? box->button(button)->click() : box->done(button);
                },
                Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
    };
}

std::function<void(QWidget*)> ChooseFile(const std::string& path) {
    return [path](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog == nullptr) {
            if (auto* other = qobject_cast<QDialog*>(widget)) {
                QMetaObject::invokeMethod(other, &QDialog::reject, Qt::QueuedConnection);
            }
            return;
        }
        QString file = QString::fromStdString(path);
        QMetaObject::invokeMethod(
            dialog,
            [dialog, file] {
                // The name field, as a user types it (selectFile waits for the
                // folder's model, which loads in the background).
                if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) {
                    edit->setText(file);
                } else {
                    dialog->selectFile(file);
                }
                QMetaObject::invokeMethod(dialog, "accept"); // a protected slot
            },
            Qt::QueuedConnection);
    };
}

std::function<void(QWidget*)> CancelDialog() {
    return [](QWidget* widget) {
        if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
    };
}

QString Shown(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

std::string SaveScreenshot(QWidget* widget, const std::string& name) {
    QDir folder(KV_SCREENSHOT_DIR);
    folder.mkpath(".");
    std::string path = folder.absoluteFilePath(QString::fromStdString(name)).toStdString();
    widget->grab().save(QString::fromStdString(path), "PNG");
    return path;
}
