// Answers the modal windows (dialogs and message boxes) that the code under
// test opens, in the order they appear: each step runs once on the next
// dialog shown, from inside that dialog's own event loop. A dialog that
// appears with no step left is recorded and rejected, so no test ever waits
// on a window nobody answers. Needs the test program's QApplication
// (tests/support/qt_environment.h). Where the test needs only its message
// boxes closed with OK, MessageBoxAnswerer (dialog_harness.h) is simpler.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>

#include "tests/app/dialog_harness.h"

class QDialog;

class ModalScript : public QObject {
public:
    using Step = std::function<void(QDialog*)>;

    ModalScript();
    ~ModalScript() override;

    // Adds a step for the next dialog.
    ModalScript& Then(Step step);
    // Adds a step that expects a message box, records it into `seen` (when
    // given) and presses `button`.
    ModalScript& ThenMessage(QMessageBox::StandardButton button, SeenMessage* seen = nullptr);

    int pending() const { return static_cast<int>(m_steps.size()); }
    // Dialogs that appeared with no step left (class name and title or text).
    const QStringList& unexpected() const { return m_unexpected; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunNext(QPointer<QDialog> dialog);

    std::deque<Step> m_steps;
    QStringList m_unexpected;
};
