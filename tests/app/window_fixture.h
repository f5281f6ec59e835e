// Helpers of the window tests: one QApplication for the test program (the
// offscreen platform), answering the modal boxes and dialogs a test causes,
// and waiting on a condition while the event loop runs.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

// The program's QApplication, made on first use.
QApplication* TestApplication();

// Runs the event loop until `done` holds or `timeoutMs` passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// What a modal widget looked like when it was answered.
struct ModalSeen {
    bool seen = false;
    QString className;
    QString title;
    QString text; // a message box's text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList nameFilters; // a file dialog's filters
    QString defaultSuffix;
};

// Answers the next modal widgets as they open, while `trigger` runs (and
// after it, until every answer was used or `timeoutMs` passed). Each answer
// gets the widget and may close it; a message box left open is closed with
// its default button. Returns what each modal looked like.
std::vector<ModalSeen> AnswerModals(const std::function<void()>& trigger,
                                    std::vector<std::function<void(QWidget*)>> answers,
                                    int timeoutMs = 30000);

// Answers: press a message box's button; choose a file in a file dialog.
std::function<void(QWidget*)> PressButton(QMessageBox::StandardButton button);
std::function<void(QWidget*)> ChooseFile(const std::string& path);
std::function<void(QWidget*)> CancelDialog();

// The GBK text as the window shows it.
QString Shown(const std::string& gbk);

// Saves a picture of `widget` (grabbed) as a PNG under the build tree's
// "screenshots" folder; returns the file's path.
std::string SaveScreenshot(QWidget* widget, const std::string& name);
