// One update through the morvane window, for the window benchmark
// (window_bench): the window of the program (kv_app, in Chinese) on the
// display of the environment, connected to the first device it finds; once
// it has connected and its version check has ended, the package file is
// chosen and the update button pressed; its message boxes are answered with
// OK. Then it writes one line to RESULT:
//
//   cpu PEAK_KIB BEFORE_KIB AFTER_KIB OUTCOME
//
// cpu: the CPU seconds (all threads) from the press of the button to the
// success message; PEAK_KIB: the peak resident size of the process; BEFORE
// and AFTER: its resident size before the press and once the update has
// ended and the window is idle again; OUTCOME: "ok", or what went wrong.
//
//   window_update_run PACKAGE RESULT
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "app/morvane_dlg.h"
#include "app/ui_language.h"

namespace {

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        }
    }
    return -1;
}

double CpuSeconds() {
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void Idle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, ms);
    }
}

// Answers every message box with OK once it shows, and keeps its text.
class BoxAnswerer : public QObject {
public:
    QString last;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box != nullptr && event->type() == QEvent::Show) {
            last = box->text();
            QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_update_run PACKAGE RESULT\n");
        return 2;
    }
    const std::string package = argv[1];
    std::FILE* result = std::fopen(argv[2], "w");
    if (result == nullptr) {
        return 1;
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    InstallUiLanguage(UiLanguage::Chinese);
    BoxAnswerer answerer;
    app.installEventFilter(&answerer);
    CMorvaneDlg dlg;
    dlg.show();
    UpdateSession& session = dlg.Session();
    const char* outcome = "ok";
    if (!WaitFor(
            [&] { return session.State().connected != 0 && !session.State().versionCheckRunning; },
            60000)) {
        outcome = "no device";
    }
    Idle(300);
    const long before = StatusKiB("VmRSS:");
    const double start = CpuSeconds();
    double cpu = 0;
    if (std::strcmp(outcome, "ok") == 0) {
        session.OnOpen(package);
        dlg.OnUpdate();
        if (!WaitFor([&] { return session.State().updateRunning != 0; }, 10000) ||
            !WaitFor([&] { return session.State().updateRunning == 0; }, 300000)) {
            outcome = "the update did not run to its end";
        } else if (session.LastUpdateResult().outcome != UPDATE_OUTCOME_OK) {
            outcome = "the update failed";
        }
        cpu = CpuSeconds() - start;
    }
    Idle(500);
    const long after = StatusKiB("VmRSS:");
    std::fprintf(result, "%.6f %ld %ld %ld %s\n", cpu, StatusKiB("VmHWM:"), before, after,
                 outcome);
    std::fclose(result);
    dlg.reject();
    return std::strcmp(outcome, "ok") == 0 ? 0 : 1;
}
