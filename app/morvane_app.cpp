#include "app/morvane_app.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/morvane_dlg.h"
#include "app/quit_on_signal.h"
#include "app/single_instance.h"
#include "resources/qt_resources.h"
#include "window_channel/window_socket_client.h"
#include "window_channel/window_socket_protocol.h"

namespace {

// How long a second copy tries to reach the running one.
constexpr auto kActivateTime = std::chrono::seconds(10);

// A window system to open windows on: a display, or a platform named by the
// environment or the command line.
bool HasWindowSystem(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg == "-display" || arg == "--display") {
            return true;
        }
    }
    return false;
}

QIcon ApplicationIcon() {
    KvInitQtResources();
    QIcon icon(RES_ICON_APP);
    icon.addFile(RES_ICON_APP_LARGE);
    return icon;
}

} // namespace

int CMorvaneApp::Run(int& argc, char** argv, UiLanguage language) {
    std::string error;
    InstanceClaimResult claim = claim_.Claim(InstanceFolder(), &error);
    if (claim == INSTANCE_TAKEN && !ActivateRunningTool()) {
        return 0;
    }
    if (claim == INSTANCE_UNAVAILABLE) {
        std::fprintf(stderr, "morvane: running without the single-instance check: %s\n",
                     error.c_str());
    }
    if (!HasWindowSystem(argc, argv)) {
        std::fprintf(stderr, "morvane: no display to open the window on (set DISPLAY, or "
                             "use -platform offscreen); see morvane --help\n");
        return 1;
    }
    return InitInstance(argc, argv, language);
}

bool CMorvaneApp::ActivateRunningTool() {
    auto deadline = std::chrono::steady_clock::now() + kActivateTime;
    std::string socketPath = InstanceSocketPath(InstanceFolder());
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::string reply;
        int32_t sent = SendWindowRequest(socketPath, WindowRequest{WINDOW_REQUEST_RAISE, 0},
                                         static_cast<int32_t>(left.count()), &reply);
        if (sent == WINDOW_SEND_OK && ToolClassRank(reply) >= 0) {
            std::printf("morvane: %s is running for this user; it was brought to the front\n",
                        reply.c_str());
            std::fflush(stdout);
            return false;
        }
        if (sent != WINDOW_SEND_NO_WINDOW || left.count() <= 0) {
            std::fprintf(stderr, "morvane: another copy is running, but it did not answer: %s\n",
                         WindowSendResultText(sent));
            return false;
        }
        // The holder of the lock is still starting, or has just ended.
        std::string error;
        if (claim_.Claim(InstanceFolder(), &error) != INSTANCE_TAKEN) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int CMorvaneApp::InitInstance(int& argc, char** argv, UiLanguage language) {
    QApplication application(argc, argv);
    if (!InstallUiLanguage(language)) {
        std::fprintf(stderr, "%s",
                     language == UiLanguage::Chinese
                         ? "morvane: Qt's Chinese translations (qtbase_zh_CN.qm) are missing: its "
                           "own buttons and dialogs stay in English (Debian package "
                           "qt6-translations-l10n)\n"
                         : "morvane: the English translation is missing: the window stays in "
                           "Chinese\n");
    }
    // The application title, also the user agent of the downloads.
    QApplication::setApplicationName(QStringLiteral("Update"));
    // The profile key the program was generated with; no settings are stored under it.
    QApplication::setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
    QApplication::setWindowIcon(ApplicationIcon());
    QStringList unknown = QApplication::arguments().mid(1);
    if (!unknown.isEmpty()) {
        std::fprintf(stderr, "morvane: unknown argument %s; see morvane --help\n",
                     unknown.first().toLocal8Bit().constData());
        return 2;
    }
    QuitOnSignal quitOnSignal;
    CMorvaneDlg mainDlg;
    // Declared after the window, so it stops before the window goes.
    SingleInstanceServer server(claim_.TakeListenSocket());
    server.setTarget(&mainDlg);
    // Once the window is up: a line for whoever started the program (scripts, tests).
    std::string socketPath = server.isListening() ? claim_.socketPath() : "";
    QTimer::singleShot(0, &mainDlg, [socketPath] {
        std::printf("morvane: window open; window socket %s\n",
                    socketPath.empty() ? "(none)" : socketPath.c_str());
        std::fflush(stdout);
    });
    mainDlg.exec();
    return 0;
}
