// Helpers of the dialog tests (Qt Test on the offscreen platform, with the
// QApplication of tests/support/qt_environment.h): controls found by their
// numeric id, message boxes answered and recorded by the test, a step run
// inside a dialog's modal loop, pictures of a window written to PNG files.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QDialog;
class QWidget;

// The child of `root` whose "kvId" property is `id`; null when none is.
QWidget* FindControl(const QWidget* root, int id);

template <typename Widget> Widget* Control(const QWidget* root, int id) {
    return qobject_cast<Widget*>(FindControl(root, id));
}

// A message box as the user saw it.
struct SeenMessage {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// While it lives, every QMessageBox that is shown is recorded and then closed
// with its OK button (else by reject()), so that no box is left waiting.
class MessageBoxAnswerer : public QObject {
public:
    MessageBoxAnswerer();
    ~MessageBoxAnswerer() override;

    const std::vector<SeenMessage>& seen() const { return m_seen; }
    void clear() { m_seen.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<SeenMessage> m_seen;
};

// Queues `step` to run once `dialog`'s modal loop is running (call this just
// before the dialog's exec); the dialog is rejected after the step if it is
// still open.
void WhenShown(QDialog* dialog, std::function<void()> step);

// Renders `widget` with its children into a PNG file at `path`, creating its
// folder. True when written.
bool SavePicture(QWidget* widget, const QString& path);

// True when the text holds Chinese characters or punctuation (CJK ideographs
// and symbols, full-width forms).
bool HasChinese(const QString& text);

// Every visible control of `window` can be read whole, as a user and a screen
// reader read it: no text, title, accessible name or description holds
// Chinese when `english`; labels, buttons and check boxes are at least as
// wide as their texts (and the progress bar as its text); and every button,
// field, picture and bar has a name for a screen reader. Reports through
// gtest's EXPECT.
void ExpectReadable(QWidget* window, bool english);
