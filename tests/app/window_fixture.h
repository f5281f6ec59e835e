// Helpers of the window tests: one QApplication for the test program (the
// offscreen platform), answering the modal boxes and dialogs a test causes,
// and waiting on a condition while the event loop runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/morvane_dlg.h"
#include "controls/shade_button_st.h"
#include "sim/sim_device.h"
#include "tests/common_z85/discovery_fixture.h"
#include "tests/net/loopback_server.h"
#include "tests/support/temp_dir.h"

// The program's QApplication, made on first use.
QApplication* TestApplication();

// Runs the event loop until `done` holds or `timeoutMs` passed; returns done().
bool WaitWithEvents(const std::function<bool()>& done, int timeoutMs = 30000);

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

// ---- The window against simulated devices and a loopback version server -----

// A main window whose session watches a folder of simulated devices (no
// udev, a fake mount table and storage tree), asks a loopback version server,
// and keeps its temporary files in the test's folder. The test thread is the
// user-interface thread.
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;
    void SetUp() override;
    void TearDown() override;

    // Makes and shows the window, and waits for its session to start.
    void OpenWindow();
    // Closes it (the session's close sequence) and destroys it.
    void CloseWindow();

    // A simulated device in the watched folder (it plugs in when its socket
    // appears), with a preset, or in storage mode waiting behind `storageDir`.
    SimDevice* PlugIn(const char* preset = "p502-l5", uint32_t flashSize = 2 * 1024 * 1024,
                      const std::string& storageDir = "", const char* name = "dev.sock");
    void Unplug();
    std::string SimPath(const char* name = "dev.sock") const { return simDir_ + "/" + name; }

    // Serves `bytes` at `path` on the loopback server ("" content: 404), at once.
    void Serve(const std::string& path, const std::string& bytes);
    // Serves `bytes` at `path` in pieces of `piece` bytes, each after a pause
    // of 100 ms; without a content length when `announceLength` is false.
    void ServeSlowly(const std::string& path, const std::string& bytes, size_t piece,
                     bool announceLength = true);
    // The version file: version number and package URL.
    void ServeVersion(const std::string& version, const std::string& packageUrl);

    // Waits with the event loop running until the caption contains `utf8`.
    bool WaitForCaption(const std::string& utf8, int timeoutMs = 30000);
    CShadeButtonST* Button(int32_t id) const;
    bool Enabled(int32_t id) const;

    TempDir dir_;
    std::string simDir_;
    FakeStorageTree tree_;
    LoopbackServer server_;
    std::unique_ptr<ScopedEnv> simEnv_, tmpEnv_, hostEnv_;
    DeviceWatcherConfig watch_{};
    SessionOptions options_;
    std::unique_ptr<CMorvaneDlg> dlg_;
    SimDevice* sim_ = nullptr;
    std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::map<std::string, size_t> slowPieces_;
    std::set<std::string> unannounced_;
};
