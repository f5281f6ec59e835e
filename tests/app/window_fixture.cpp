#include "tests/app/window_fixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>

#include "common_z85/hid_link.h"
#include "core/log.h"
#include "core/text_codec.h"
#include "tests/common_z85/sim_fixture.h"

// Made at the first call and shared by the tests from then on, since a process can have one
// QApplication. It keeps references to argc and argv, so these are static as well. It is never
// deleted.
QApplication* TestApplication() {
    static int argc = 1;
    static char name[] = "morvane-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Runs the event loop in short turns until the condition holds, and returns at once if it already
// does. The limit is looked at between turns only: a handler that opens a modal dialog keeps
// processEvents from returning until that dialog closes.
bool WaitWithEvents(const std::function<bool()>& done, int timeoutMs) {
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

// Copies what a test may want to check, because the dialog can be gone by the time the test looks.
// Fields that do not fit the kind of dialog keep their defaults.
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

// A modal dialog's exec() holds trigger() up, but its inner event loop still fires the timer,
// which hands each new dialog to the next answer. The dialogs are returned in the order seen,
// unexpected ones included, so a test can check their number.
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
        // The answers are queued, so a dialog stays the active one for a while after it got its
        // answer; without this comparison the next tick would use up a second answer on it.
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
    // For dialogs that open only after trigger() has returned. It ends when the last answer has
    // been handed out, which need not mean that its dialog has closed already.
    WaitWithEvents([&] { return next >= answers.size(); }, timeoutMs);
    poll.stop();
    return seen;
}

// The click is queued so that the timer's handler returns first: it may close the dialog or open
// another one, which the timer must be free to see. With the box as context, the call is dropped
// if the box goes away before.
std::function<void(QWidget*)> PressButton(QMessageBox::StandardButton button) {
    return [button](QWidget* widget) {
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            QMetaObject::invokeMethod(
                box,
                [box, button] {
                    // A box without that button is closed with the button's code as its result, so
                    // the caller does not hang.
                    box->button(button) ? box->button(button)->click() : box->done(button);
                },
                Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            // Some other dialog than expected is closed, which lets trigger() return and the test
            // fail on what was seen.
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
    };
}

// Types the path into a file dialog and accepts it, queued for the same reason as in PressButton.
// Any other dialog is rejected.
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

// ---- WindowTest ----------------------------------------------------------------

WindowTest::WindowTest() : simDir_(dir_.file("sims")), tree_(dir_.file("root")) {}

WindowTest::~WindowTest() = default;

// The order counts: the folders exist before the variables name them, and the server is started
// before its host and port are asked for.
void WindowTest::SetUp() {
    TestApplication();
    LogSetSink(nullptr, nullptr);
    HidLink_setReadTimeoutMs(GenerousTimeoutMs());
    mkdir(simDir_.c_str(), 0700);
    mkdir(dir_.file("tmp").c_str(), 0700);
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // The lock covers this lookup only. The content providers below run after the handler has
        // returned, so they work on their own copy of the bytes, and a later Serve does not change
        // a download under way.
        std::lock_guard<std::mutex> guard(lock_);
        auto found = files_.find(req.path);
        // An empty file counts as missing, so serving a path with no bytes takes it away again.
        if (found == files_.end() || found->second.empty()) {
            res.status = 404;
            return;
        }
        auto slow = slowPieces_.find(req.path);
        if (slow == slowPieces_.end()) {
            res.set_content(found->second, "application/octet-stream");
            return;
        }
        // In pieces with a pause before each, so that the download takes a while.
        auto bytes = std::make_shared<std::string>(found->second);
        size_t piece = slow->second;
        if (unannounced_.count(req.path) != 0) {
            // Chunked: no length is announced.
            res.set_chunked_content_provider(
                "application/octet-stream",
                [this, bytes, piece](size_t offset, httplib::DataSink& sink) {
                    // A pause cut short by the server's stopping breaks off the transfer, so that
                    // shutdown need not wait for the rest.
                    if (!PauseUnlessStopping(server_, 100)) {
                        return false;
                    }
                    // The offset is what has been sent so far. 2500 bytes in pieces of 1000 go out
                    // as 1000, 1000 and 500, and then done() ends the body, as no length tells the
                    // client where it stops.
                    size_t n = std::min(piece, bytes->size() - offset);
                    sink.write(bytes->data() + offset, n);
                    if (offset + n == bytes->size()) {
                        sink.done();
                    }
                    return true;
                });
            return;
        }
        // Here the length is announced and the provider is called until that many bytes are out,
        // so no done() is needed. The length passed in is what remains.
        res.set_content_provider(
            bytes->size(), "application/octet-stream",
            [this, bytes, piece](size_t offset, size_t length, httplib::DataSink& sink) {
                if (!PauseUnlessStopping(server_, 100)) {
                    return false;
                }
                size_t n = std::min(piece, length);
                sink.write(bytes->data() + offset, n);
                return true;
            });
    });
    server_.Start();
    simEnv_ = std::make_unique<ScopedEnv>("KV_SIM_DIR", simDir_);
    tmpEnv_ = std::make_unique<ScopedEnv>("TMPDIR", dir_.file("tmp"));
    hostEnv_ = std::make_unique<ScopedEnv>("KV_VERSION_HOST", server_.HostPort());
    DeviceWatcher_defaultConfig(&watch_);
    watch_.udev = 0;
    watch_.mountTable = tree_.mountTable().c_str();
    watch_.simDir = simDir_.c_str();
    options_.watchConfig = &watch_;
    options_.storage = tree_.paths();
}

// The window goes first, while the device and the variables it works with are still there.
void WindowTest::TearDown() {
    CloseWindow();
    Unplug();
    HidLink_setReadTimeoutMs(0);
    hostEnv_.reset();
    tmpEnv_.reset();
    simEnv_.reset();
    LogSetSink(ConsoleLogSink, nullptr);
}

void WindowTest::OpenWindow() {
    dlg_ = std::make_unique<CMorvaneDlg>(options_);
    dlg_->show();
    // The session starts once the window has painted itself.
    EXPECT_TRUE(WaitWithEvents([&] { return dlg_->IsSessionStarted(); }));
}

void WindowTest::CloseWindow() {
    if (dlg_) {
        dlg_->reject();
        dlg_.reset();
    }
    // Calls the window posted and nobody ran: dropped with it.
    QCoreApplication::processEvents();
}

// Replaces a device plugged in before. The config holds bare pointers into socket and storageDir,
// so both must live until SimDevice_start has returned. The fixture keeps the device: callers use
// the pointer but leave stopping it to Unplug.
SimDevice* WindowTest::PlugIn(const char* preset, uint32_t flashSize, const std::string& storageDir,
                              const char* name) {
    Unplug();
    std::string socket = SimPath(name);
    SimConfig config;
    SimDevice_defaultConfig(&config);
    config.socketPath = socket.c_str();
    config.flashSize = flashSize;
    config.recordTraffic = 1;
    config.preset = preset;
    config.storageDir = storageDir.empty() ? nullptr : storageDir.c_str();
    int32_t error = 0;
    sim_ = SimDevice_start(&config, &error);
    EXPECT_NE(sim_, nullptr) << SimDevice_errorText(error);
    return sim_;
}

void WindowTest::Unplug() {
    SimDevice_stop(sim_);
    // Cleared so that a later Unplug, from PlugIn or TearDown, does not stop the same device
    // twice.
    sim_ = nullptr;
}

void WindowTest::Serve(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    files_[path] = bytes;
    slowPieces_.erase(path); // at once, whatever came before
    unannounced_.erase(path);
}

// One piece goes out about every 100 ms, so 50000 bytes in pieces of 10000 take around half a
// second. The piece must be above 0, or the transfer never moves on.
void WindowTest::ServeSlowly(const std::string& path, const std::string& bytes, size_t piece,
                             bool announceLength) {
    std::lock_guard<std::mutex> guard(lock_);
    files_[path] = bytes;
    slowPieces_[path] = piece;
    if (!announceLength) {
        unannounced_.insert(path);
    }
}

void WindowTest::ServeVersion(const std::string& version, const std::string& packageUrl) {
    Serve("/UserFiles/File/corvella.txt", version + "\r\n" + packageUrl + "\r\n");
}

// Looks for a part of the title, since the caption is put together from several pieces. The window
// must be open.
bool WindowTest::WaitForCaption(const std::string& utf8, int timeoutMs) {
    QString want = QString::fromStdString(utf8);
    return WaitWithEvents([&] { return dlg_->windowTitle().contains(want); }, timeoutMs);
}

// Null when the control is not a CShadeButtonST, so Enabled may be asked only about ids that are
// such buttons.
CShadeButtonST* WindowTest::Button(int32_t id) const {
    return qobject_cast<CShadeButtonST*>(dlg_->Control(id));
}

bool WindowTest::Enabled(int32_t id) const { return Button(id)->isEnabled(); }
