// The single-instance server on the offscreen platform: a stand-in window as
// its target, clients on their own threads (a client blocks, the server needs
// the UI thread's event loop).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/about_dlg.h"
#include "app/morvane_dlg.h"
#include "app/single_instance.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_dir.h"
#include "window_channel/instance_claim.h"
#include "window_channel/window_socket_client.h"
#include "window_channel/window_socket_protocol.h"

namespace {

const auto* const g_qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Stands in for the main window: records what it is asked, and can run a
// modal dialog inside a command as the real window's commands do.
class StandInWindow : public QWidget, public WindowCommandTarget {
public:
    void BringToFront() override {
        ++raised;
        showNormal();
        raise();
        activateWindow();
    }
    std::string OnWindowSysCommand(uint32_t id) override {
        calls.push_back("sys " + std::to_string(id));
        if (modalForSys) {
            QDialog box(this);
            box.setObjectName(QStringLiteral("standInModal"));
            box.exec();
        }
        return "sys status " + std::to_string(id) + "\nsecond line";
    }
    std::string OnWindowCommand(uint32_t id) override {
        calls.push_back("cmd " + std::to_string(id));
        return "cmd status " + std::to_string(id);
    }

    int raised = 0;
    bool modalForSys = false;
    std::vector<std::string> calls;
};

struct Outcome {
    int32_t result;
    std::string text;
};

// Raw bytes to the socket and all that comes back until the server closes;
// "<no connection>" when it cannot connect.
std::string RawExchange(const std::string& path, const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    std::string got = "<no connection>";
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        got.clear();
        timeval limit{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (!bytes.empty()) {
            [[maybe_unused]] ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        char buf[2048];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
            got.append(buf, static_cast<size_t>(n));
        }
        if (n < 0 && errno != ECONNRESET) { // reset: closed with our bytes unread
            got += "<timeout>";
        }
    }
    close(fd);
    return got;
}

class SingleInstanceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(claim_.Claim(dir_.path() + "/", &error), INSTANCE_CLAIMED) << error;
        server_ = std::make_unique<SingleInstanceServer>(claim_.TakeListenSocket());
        ASSERT_TRUE(server_->isListening());
        server_->setTarget(&window_);
    }
    void TearDown() override { server_.reset(); }

    // Runs `work` on a thread while the UI thread serves; its result.
    template <typename Work> auto OnClientThread(Work work) {
        auto future = std::async(std::launch::async, work);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            30000));
        return future.get();
    }

    Outcome Send(WindowRequest request) {
        std::string path = claim_.socketPath();
        return OnClientThread([path, request] {
            Outcome o;
            o.result = SendWindowRequest(path, request, 20000, &o.text);
            return o;
        });
    }

    std::string Raw(const std::string& bytes) {
        std::string path = claim_.socketPath();
        return OnClientThread([path, bytes] { return RawExchange(path, bytes); });
    }

    TempDir dir_;
    InstanceClaim claim_;
    StandInWindow window_;
    std::unique_ptr<SingleInstanceServer> server_;
};

TEST_F(SingleInstanceServerTest, RaiseBringsAMinimisedWindowBackAndNamesTheTool) {
    window_.showMinimized();
    ASSERT_TRUE(window_.isMinimized());
    Outcome o = Send({WINDOW_REQUEST_RAISE, 0});
    EXPECT_EQ(o.result, WINDOW_SEND_OK);
    EXPECT_EQ(o.text, "MORVANE_CLASS");
    EXPECT_EQ(ToolClassRank(o.text), 0);
    EXPECT_EQ(window_.raised, 1);
    EXPECT_TRUE(window_.isVisible());
    EXPECT_FALSE(window_.isMinimized());
    EXPECT_TRUE(window_.calls.empty());
}

TEST_F(SingleInstanceServerTest, CommandsReachTheWindowAndItsStatusComesBack) {
    struct Case {
        WindowRequest request;
        const char* call;
        const char* reply;
    };
    const Case cases[] = {
        {{WINDOW_REQUEST_SYS, 16}, "sys 16", "sys status 16 second line"},
        {{WINDOW_REQUEST_SYS, 10000}, "sys 10000", "sys status 10000 second line"},
        {{WINDOW_REQUEST_SYS, 10001}, "sys 10001", "sys status 10001 second line"},
        {{WINDOW_REQUEST_CMD, 10000}, "cmd 10000", "cmd status 10000"},
    };
    for (const Case& c : cases) {
        window_.calls.clear();
        Outcome o = Send(c.request);
        EXPECT_EQ(o.result, WINDOW_SEND_OK) << c.call;
        EXPECT_EQ(o.text, c.reply);
        EXPECT_EQ(window_.calls, std::vector<std::string>{c.call});
    }
    EXPECT_EQ(window_.raised, 0);
}

TEST_F(SingleInstanceServerTest, RefusesEverythingElseWithoutTouchingTheWindow) {
    struct Case {
        std::string bytes;
        std::string reply;
    };
    const Case cases[] = {
        {"sys 17\n", "error unknown request\n"},
        {"cmd 10001\n", "error unknown request\n"},
        {"sys 0x10\n", "error unknown request\n"},
        {"hello\n", "error unknown request\n"},
        {"\n", "error unknown request\n"},
        {"raise\nraise\n", "ok MORVANE_CLASS\n"}, // one request per connection
        {std::string(300, 'x'), "error request too long\n"},
        {"sys 1" + std::string(100, '0') + "\n", "error request too long\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Raw(c.bytes), c.reply) << c.bytes.substr(0, 20);
    }
    EXPECT_TRUE(window_.calls.empty());
    EXPECT_EQ(window_.raised, 1) << "only the one raise";
}

TEST_F(SingleInstanceServerTest, DropsAClientThatSaysNothing) {
    server_->setRequestTimeoutMs(100);
    EXPECT_EQ(Raw(""), "");
    EXPECT_EQ(Raw("sys 1"), "") << "a line without its end";
    EXPECT_TRUE(window_.calls.empty());
}

TEST_F(SingleInstanceServerTest, RefusesWhileNoWindowIsSet) {
    server_->setTarget(nullptr);
    Outcome o = Send({WINDOW_REQUEST_RAISE, 0});
    EXPECT_EQ(o.result, WINDOW_SEND_REFUSED);
    EXPECT_EQ(o.text, "window not ready");
}

// A command that runs a modal dialog keeps its client waiting, but the
// server goes on answering others meanwhile; a client that has given up by
// the time its dialog closes costs nothing.
TEST_F(SingleInstanceServerTest, AnswersOthersWhileACommandRunsADialog) {
    window_.modalForSys = true;
    window_.show();
    std::string path = claim_.socketPath();
    auto waiting = std::async(std::launch::async, [path] {
        Outcome o;
        o.result = SendWindowRequest(path, {WINDOW_REQUEST_SYS, 16}, 30000, &o.text);
        return o;
    });
    // Gives up after 300 ms, then asks for the front while a dialog is open.
    auto others = std::async(std::launch::async, [path] {
        Outcome o[2];
        o[0].result = SendWindowRequest(path, {WINDOW_REQUEST_SYS, 10001}, 300, &o[0].text);
        o[1].result = SendWindowRequest(path, {WINDOW_REQUEST_RAISE, 0}, 30000, &o[1].text);
        return std::make_pair(o[0], o[1]);
    });
    // The dialogs run their own event loops above this test's: close them from
    // a timer once the other clients are done, the innermost first.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (others.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return;
        }
        if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            open->reject();
        }
    });
    closer.start(20);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000));
    auto [impatient, raised] = others.get();
    EXPECT_EQ(impatient.result, WINDOW_SEND_FAILED);
    EXPECT_EQ(raised.result, WINDOW_SEND_OK);
    EXPECT_EQ(raised.text, "MORVANE_CLASS");
    Outcome first = waiting.get();
    EXPECT_EQ(first.result, WINDOW_SEND_OK);
    EXPECT_EQ(first.text, "sys status 16 second line");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(window_.raised, 1);
    std::sort(window_.calls.begin(), window_.calls.end());
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"sys 10001", "sys 16"}));
}

// The program's own main window behind the server: a minimised window comes
// back, and the about box opens in it after the answer.
TEST_F(SingleInstanceServerTest, TheMainWindowComesBackAndShowsTheAboutBox) {
    CMorvaneDlg mainDlg;
    server_->setTarget(&mainDlg);
    mainDlg.showMinimized();
    ASSERT_TRUE(mainDlg.isMinimized());
    Outcome raised = Send({WINDOW_REQUEST_RAISE, 0});
    EXPECT_EQ(raised.result, WINDOW_SEND_OK);
    EXPECT_EQ(raised.text, "MORVANE_CLASS");
    EXPECT_TRUE(mainDlg.isVisible());
    EXPECT_FALSE(mainDlg.isMinimized());

    // The box runs its own event loop above this test's: a timer answers it.
    QString seenTitle;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            seenTitle = box->windowTitle();
            box->accept();
        }
    });
    closer.start(20);
    Outcome about = Send({WINDOW_REQUEST_SYS, WINDOW_SYS_ABOUT});
    EXPECT_EQ(about.result, WINDOW_SEND_OK);
    EXPECT_EQ(about.text, "about box shown");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seenTitle.isEmpty(); }));
    EXPECT_EQ(seenTitle, QStringLiteral("关于 Morvane"));
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }));
    server_->setTarget(nullptr);
}

// Another user's program that reaches the socket anyway (here the folder and
// socket are opened up on purpose) gets no answer and changes nothing.
TEST_F(SingleInstanceServerTest, AnotherUserGetsNoAnswer) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(claim_.socketPath().c_str(), 0777), 0);
    std::string path = claim_.socketPath();
    int status = OnClientThread([path] {
        pid_t pid = fork();
        if (pid == 0) {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
                _exit(2);
            }
            // No reply and the connection closed: exit 0.
            _exit(RawExchange(path, "raise\n").empty() ? 0 : 1);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return st;
    });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(window_.raised, 0);
}

} // namespace
