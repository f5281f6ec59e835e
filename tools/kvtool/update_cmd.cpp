// kvtool update: the window's update command on the command line. It runs the
// same update session (app/update_session.h): the update worker on its own
// thread, this program's main thread in the window's place (UiLoop and
// TerminalHost).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common_z85/device_enum.h"
#include "common_z85/device_failure.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "core/text_codec.h"
#include "net/brand_table.h"
#include "net/download_failure_text.h"
#include "session/update_session.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/device_open.h"
#include "tools/kvtool/ui_loop.h"
#include "tools/kvtool/update_provinces.h"
#include "tools/kvtool/update_terminal.h"

namespace {

// Exit codes of kvtool update (tools/kvtool/exit_codes.h).
enum UpdateExit {
    UPDATE_EXIT_OK = KVTOOL_OK,
    UPDATE_EXIT_FAILED = KVTOOL_FAILED, // "更新失败！": a device step failed
    UPDATE_EXIT_USAGE = KVTOOL_USAGE,
    UPDATE_EXIT_NO_DEVICE = KVTOOL_NO_DEVICE,     // no device, cannot be opened, or gone
    UPDATE_EXIT_BAD_PACKAGE = KVTOOL_BAD_PACKAGE, // no usable package for the device
    UPDATE_EXIT_DOWNLOAD = KVTOOL_NETWORK,        // version check or package download failed
    UPDATE_EXIT_NO_ROOM = KVTOOL_NO_ROOM,         // does not fit: no province choice, or refused
    UPDATE_EXIT_DECLINED = KVTOOL_DECLINED, // "already the newest" answered with no (or not asked)
    UPDATE_EXIT_INTERRUPTED = KVTOOL_INTERRUPTED, // Ctrl-C or SIGTERM
    UPDATE_EXIT_REFUSED = KVTOOL_REFUSED,  // the device's client is not one this updater serves
    UPDATE_EXIT_BUSY = KVTOOL_DEVICE_BUSY, // another program is using the device
};

// Set by the handler on whichever thread takes the signal.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe work here: the flag, the lock-free cancel flag of
// the HID link, which makes the running device transfer fail at its next
// report, and the wake-up of the main loop. The handler is reset, so a second
// Ctrl-C ends the program at once.
void OnInterrupt(int) {
    g_interrupted.store(1);
    HidLink_requestCancel();
    UiLoop::Wake();
}

void CatchInterrupts(bool on) {
    struct sigaction action = {};
    action.sa_handler = on ? OnInterrupt : SIG_DFL;
    action.sa_flags = on ? SA_RESETHAND : 0; // no SA_RESTART: a waiting read returns
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// While it lives, this thread blocks SIGINT and SIGTERM, so that threads
// started meanwhile (the update worker, the downloader's) inherit the block
// and the signals reach the main thread, whose waits they interrupt.
class ThreadsWithoutSignals {
public:
    ThreadsWithoutSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~ThreadsWithoutSignals() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    ThreadsWithoutSignals(const ThreadsWithoutSignals&) = delete;
    ThreadsWithoutSignals& operator=(const ThreadsWithoutSignals&) = delete;

private:
    sigset_t m_old;
};

[[noreturn]] void Fail(int code, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "kvtool update: %s\n", text.c_str());
    throw CLI::RuntimeError(code);
}

struct UpdateOptions {
    DeviceOptions device;
    std::string package;
    bool fromServer = false;
    std::string provinces;
    bool yes = false;
    bool verify = false;
};

// Runs the main loop until `done` holds, passing Ctrl-C on to the download
// once; then whatever is still queued.
template <typename Done> void RunUiLoop(CommandSession& run, Done done) {
    bool aborted = false;
    run.loop.RunUntil([&] {
        if (g_interrupted.load() && !aborted) {
            run.session.AbortDownload();
            aborted = true;
        }
        return done();
    });
    run.loop.RunPending();
}

void RunVersionCheck(CommandSession& run) {
    UpdateSession& session = run.session;
    bool started = false;
    {
        ThreadsWithoutSignals block;
        started = session.StartVersionCheck();
    }
    const CVersionCheck& check = session.VersionCheck();
    if (check.m_versionFileUrl.empty()) {
        Fail(UPDATE_EXIT_DOWNLOAD, std::string("the brand \"") + BRAND_LABEL +
                                       "\" has no version file: use --package FILE");
    }
    if (!started) {
        Fail(UPDATE_EXIT_DOWNLOAD,
             "cannot fetch " + check.m_versionFileUrl + ": " + session.View().statusLine);
    }
    run.host.PrintLine("version file: " + check.m_versionFileUrl);
    RunUiLoop(run, [&] { return !session.State().versionCheckRunning; });
    if (g_interrupted.load()) {
        Fail(UPDATE_EXIT_INTERRUPTED, "interrupted during the version check; nothing was written");
    }
    if (!session.LastCheckParsed()) {
        const std::string why =
            session.LastCheckCode() != DOWNLOAD_RESULT_OK
                ? DownloadFailureText(session.LastCheckCode(), session.LastCheckDetail(),
                                      DOWNLOAD_KIND_VERSION_FILE)
                : "the version file cannot be read";
        Fail(UPDATE_EXIT_DOWNLOAD,
             "version check failed (" + why + "): " + session.View().statusLine);
    }
    if (check.m_netVersionIsList) {
        run.host.PrintLine("the version file is a list: it names no package");
    } else {
        run.host.PrintLine("network version " + std::to_string(check.m_netVersion) + ", package " +
                           GbkToUtf8(check.m_packageUrl));
    }
}

int ExitCodeOf(const UpdateResult& result) {
    switch (result.outcome) {
    case UPDATE_OUTCOME_OK:
        return UPDATE_EXIT_OK;
    case UPDATE_OUTCOME_NO_SOURCE:
    case UPDATE_OUTCOME_BAD_PACKAGE:
        return UPDATE_EXIT_BAD_PACKAGE;
    case UPDATE_OUTCOME_DOWNLOAD:
        return UPDATE_EXIT_DOWNLOAD;
    case UPDATE_OUTCOME_NO_ROOM:
        return UPDATE_EXIT_NO_ROOM;
    default:
        return UPDATE_EXIT_FAILED;
    }
}

void UpdateCommand(const UpdateOptions& o) {
    if (o.fromServer == !o.package.empty()) {
        Fail(UPDATE_EXIT_USAGE, "give either --package FILE or --from-server");
    }
    TerminalAnswers answers;
    answers.yes = o.yes;
    answers.interrupted = &g_interrupted;
    if (!o.provinces.empty()) {
        std::string error;
        if (!ParseProvinceList(o.provinces, &answers.provinces, &error)) {
            Fail(UPDATE_EXIT_USAGE, error);
        }
        answers.haveProvinces = true;
    }

    SessionOptions options;
    options.checkVersionOnConnect = 0;
    options.watchDevices = 0;
    options.followDevices = 0;
    options.holdDeviceLock = 1; // one writer for the whole command
    CommandSession run(options, answers);
    UpdateSession& session = run.session;
    std::string path;
    // Ctrl-C from here on ends the command with its own code: during the
    // information read it makes the next transfer fail, and nothing is written.
    CatchInterrupts(true);
    // The window's client rule, with the progress display of the update.
    int32_t connected = ConnectForCommand("update", o.device, session, &path);
    if (g_interrupted.load()) {
        CatchInterrupts(false);
        Fail(UPDATE_EXIT_INTERRUPTED,
             "interrupted while reading the device information; nothing was written");
    }
    MachineContext* device = session.Device();
    if (session.State().clientRefused) {
        CatchInterrupts(false);
        Fail(UPDATE_EXIT_REFUSED, "the device's client \"" + DeviceClientText(device) +
                                      "\" is not one this updater serves; the device was told so");
    }
    session.SetVerify(o.verify);
    const bool readOk = connected == KV_FIND_CONNECTED;
    if (readOk) {
        std::string stamp = DeviceStampText(device->gpsStamp);
        run.host.PrintLine("device " + path + ", board " + DeviceBoardText(device) +
                           ", data version " + (stamp.empty() ? "none" : stamp));
    } else {
        // The workflow refuses such a device before anything is fetched or
        // written, with its own message; the reason goes first.
        run.host.PrintError("device " + path + ": " + DeviceFailureText(device));
    }

    if (!readOk) {
        // Nothing to fetch for a device that will not be updated.
    } else if (o.fromServer) {
        RunVersionCheck(run);
    } else {
        session.OnOpen(o.package);
        run.host.PrintLine("package " + o.package);
    }

    int32_t started = ON_UPDATE_NO_THREAD;
    {
        ThreadsWithoutSignals block;
        started = session.OnUpdate();
    }
    if (started != ON_UPDATE_STARTED) {
        CatchInterrupts(false);
        if (g_interrupted.load()) {
            Fail(UPDATE_EXIT_INTERRUPTED, "interrupted; nothing was written");
        }
        switch (started) {
        case ON_UPDATE_NOT_CONNECTED:
            throw CLI::RuntimeError(UPDATE_EXIT_NO_DEVICE);
        case ON_UPDATE_DECLINED:
            Fail(UPDATE_EXIT_DECLINED,
                 "not updated: the device's data version is not older than the announced one. "
                 "After an update that failed the device may already report the new date "
                 "although its data are incomplete: run kvtool update again with --yes to "
                 "update it anyway");
        case ON_UPDATE_DEVICE_BUSY:
            Fail(UPDATE_EXIT_BUSY, "device busy: another program is using it; nothing was written");
        default:
            Fail(UPDATE_EXIT_FAILED, "the update could not be started");
        }
    }
    RunUiLoop(run, [&] { return !session.IsUpdateRunning(); });
    CatchInterrupts(false);
    UpdateResult result = session.LastUpdateResult();
    if (g_interrupted.load()) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvtool update: interrupted: the update stopped at the next "
                             "transfer; the device may need the update again\n");
        throw CLI::RuntimeError(UPDATE_EXIT_INTERRUPTED);
    }
    for (const std::string& note : result.notes) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvtool update: %s\n", note.c_str());
    }
    if (result.outcome == UPDATE_OUTCOME_FAILED && !result.step.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "kvtool update: failed while %s. Nothing more was sent to the device; the "
                     "update may be run again.\n",
                     result.step.c_str());
    } else if (result.outcome != UPDATE_OUTCOME_OK && !result.step.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvtool update: failed while %s. Nothing was sent to the device.\n",
                     result.step.c_str());
    }
    if (result.outcome != UPDATE_OUTCOME_OK) {
        throw CLI::RuntimeError(ExitCodeOf(result));
    }
}

} // namespace

void AddUpdateCommand(CLI::App& app) {
    auto* update = app.add_subcommand(
        "update", "update the device from a package file or the version server's package");
    static UpdateOptions o;
    AddDeviceOptions(update, o.device);
    update->add_option("-p,--package", o.package, "the package file (.dkv) to write")
        ->type_name("FILE");
    update->add_flag("--from-server", o.fromServer,
                     "ask the version server (KV_VERSION_HOST) for the newest package and "
                     "download it");
    update
        ->add_option("--provinces", o.provinces,
                     "provinces to write when the package does not fit: names as in the "
                     "province table or indexes 0-33, comma-separated (北京,上海 or 0,1)")
        ->type_name("LIST");
    update->add_flag("-y,--yes", o.yes,
                     "answer the question \"already the newest version, update anyway?\" "
                     "with yes");
    update->add_flag("--verify", o.verify,
                     "read back every area the update writes right after writing it; a "
                     "difference fails the update with the first differing address");
    update->footer(KvtoolExitCodeFooter());
    update->callback([] { UpdateCommand(o); });
}
