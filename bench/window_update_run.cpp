// One update through the morvane window, for the window benchmark
// (window_bench): the window of the program (kv_app, in Chinese) on the
// display of the environment. The package file is chosen first; then a
// simulated device comes (KVSIM started with its socket in $KV_SIM_DIR, the
// "p502-l5" preset and 16 MiB of flash), the window connects to it (with a
// file chosen it checks no version on the server, so it never downloads,
// as kvtool update --package does not), and the update button is pressed;
// its message boxes are answered with OK. Then it writes one line to RESULT:
//
//   cpu PEAK_KIB BEFORE_KIB AFTER_KIB OUTCOME
//
// cpu: the CPU seconds (all threads) from the press of the button to the
// end of the update (its success message answered); PEAK_KIB: the peak
// resident size of the process; BEFORE and AFTER: its anonymous resident
// memory (what the heap and the stacks hold, not code or fonts) before the
// press and once the update has ended and the window is idle again;
// OUTCOME: "ok", or what went wrong.
//
//   window_update_run PACKAGE RESULT KVSIM
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app/morvane_dlg.h"
#include "app/ui_language.h"
#include "bench/self_status.h"

namespace {

double CpuSeconds() {
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop, sleeping while nothing happens, until `done` holds
// or `ms` have passed. A slow timer wakes it to look at the time; nothing
// spins, so the CPU time is the window's own.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Idle(int ms) {
    WaitFor([] { return false; }, ms);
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_update_run PACKAGE RESULT KVSIM\n");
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
    Idle(300);
    session.OnOpen(package);
    const char* folder = std::getenv("KV_SIM_DIR");
    const std::string socket = std::string(folder != nullptr ? folder : ".") + "/dev.sock";
    QProcess device;
    device.start(QString::fromLocal8Bit(argv[3]),
                 {"--socket", QString::fromStdString(socket), "--flash-size",
                  QString::number(16 * 1024 * 1024), "--quiet", "--preset", "p502-l5"});
    const char* outcome = "ok";
    if (!WaitFor([&] { return session.State().connected != 0; }, 60000)) {
        outcome = "no device";
    }
    Idle(300);
    const long before = StatusKiB("RssAnon:");
    const double start = CpuSeconds();
    double cpu = 0;
    if (std::strcmp(outcome, "ok") == 0) {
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
    const long after = StatusKiB("RssAnon:");
    std::fprintf(result, "%.6f %ld %ld %ld %s\n", cpu, StatusKiB("VmHWM:"), before, after, outcome);
    std::fclose(result);
    dlg.reject();
    device.terminate();
    device.waitForFinished(10000);
    return std::strcmp(outcome, "ok") == 0 ? 0 : 1;
}
