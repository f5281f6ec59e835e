/*
 * Runs a queue of steps against modal dialogs. The event filter sees a modal window's Show event
 * and queues RunNext, which takes the front step off the queue and runs it, or records and rejects
 * the dialog when the queue is empty. Steps must be added before the dialog they answer has its
 * turn.
 */
#include "tests/app/modal_script.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

ModalScript::ModalScript() { qApp->installEventFilter(this); }

ModalScript::~ModalScript() { qApp->removeEventFilter(this); }

ModalScript& ModalScript::Then(Step step) {
    m_steps.push_back(std::move(step));
    return *this;
}

ModalScript& ModalScript::ThenMessage(QMessageBox::StandardButton button, SeenMessage* seen) {
    return Then([button, seen](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        // A failed ASSERT leaves only this lambda; RunNext then sees the fatal failure and rejects
        // the dialog.
        ASSERT_NE(box, nullptr) << "expected a message box, got "
                                << dialog->metaObject()->className() << " "
                                << dialog->windowTitle().toStdString();
        if (seen != nullptr) {
            *seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        }
        QAbstractButton* answer = box->button(button);
        ASSERT_NE(answer, nullptr)
            << "the message box has no such button: " << box->text().toStdString();
        answer->click();
    });
}

bool ModalScript::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog != nullptr && dialog->isWindow() && dialog->isModal()) {
            // The dialog may be destroyed before the timer fires, which turns the guarded pointer
            // null.
            QPointer<QDialog> guarded(dialog);
            // Queued: the step runs once the dialog's own loop is running.
            QTimer::singleShot(0, this, [this, guarded] { RunNext(guarded); });
        }
    }
    return QObject::eventFilter(watched, event);
}

void ModalScript::RunNext(QPointer<QDialog> dialog) {
    // A dialog that has already closed uses up no step.
    if (dialog.isNull() || !dialog->isVisible()) {
        return;
    }
    if (m_steps.empty()) {
        auto* box = qobject_cast<QMessageBox*>(dialog.data());
        m_unexpected << QString::fromUtf8(dialog->metaObject()->className()) + ": " +
                            (box != nullptr ? box->text() : dialog->windowTitle());
        dialog->reject();
        return;
    }
    // Taken off the queue before it runs: a step may open another dialog, whose nested loop enters
    // RunNext again and must find the following step in front.
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    step(dialog.data());
    // A step that failed an assertion may have left the dialog open.
    if (!dialog.isNull() && dialog->isVisible() && ::testing::Test::HasFatalFailure()) {
        dialog->reject();
    }
}
