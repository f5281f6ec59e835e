// kvtool update: the window's update command on the command line. It runs the
// same update session (app/update_session.h): the update worker on its own
// thread, this program's main thread in the window's place (UiLoop and
// TerminalHost).
#include <cstdio>
#include <string>
#include <vector>

#include "common_z85/device_enum.h"
#include "common_z85/device_failure.h"
#include "common_z85/hid_link.h"
#include "common_z85/kv_info.h"
#include "session/update_session.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/device_open.h"
#include "tools/kvtool/ui_loop.h"
#include "tools/kvtool/update_provinces.h"
#include "tools/kvtool/update_run.h"
#include "tools/kvtool/update_terminal.h"

namespace {

// Goes through arguments, connection, package source and update in that order. A failure leaves by
// an exception that carries the exit code, so a plain return means the outcome was
// UPDATE_OUTCOME_OK. The arguments come first so that a usage error ends the command before a
// device is opened.
void UpdateCommand(const UpdateOptions& o) {
    // Equal values mean both sources or neither: with --package and --from-server the test is true
    // == true, with neither of them false == false. Exactly one source gives unequal values and
    // passes.
    if (o.fromServer == !o.package.empty()) {
        UpdateFail(UPDATE_EXIT_USAGE, "give either --package FILE or --from-server");
    }
    TerminalAnswers answers;
    answers.yes = o.yes;
    // The same flag that the signal handler sets, handed over as a pointer so that a Ctrl-C
    // arriving later can be seen through it.
    answers.interrupted = UpdateInterruptFlag();
    if (!o.provinces.empty()) {
        std::string error;
        if (!ParseProvinceList(o.provinces, &answers.provinces, &error)) {
            UpdateFail(UPDATE_EXIT_USAGE, error);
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
    // Asked before the connection result is looked at: a Ctrl-C makes the running transfer fail,
    // and without this test the command would report an unreadable device instead.
    if (UpdateInterrupted()) {
        // UpdateFail does not return, so the default signal handling has to be restored before it.
        CatchInterrupts(false);
        UpdateFail(UPDATE_EXIT_INTERRUPTED,
                   "interrupted while reading the device information; nothing was written");
    }
    MachineContext* device = session.Device();
    if (session.State().clientRefused) {
        CatchInterrupts(false);
        UpdateFail(UPDATE_EXIT_REFUSED,
                   "the device's client \"" + DeviceClientText(device) +
                       "\" is not one this updater serves; the device was told so");
    }
    session.SetVerify(o.verify);
    // Any other result does not end the command here: it skips the package source below and still
    // goes to OnUpdate, whose return value then picks the exit code.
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
        // Ends the command itself when the check fails, so the update below is reached only after
        // the version file was read.
        RunVersionCheck(run.loop, session,
                        [&run](const std::string& line) { run.host.PrintLine(line); });
    } else {
        session.OnOpen(o.package);
        run.host.PrintLine("package " + o.package);
    }

    int32_t started = ON_UPDATE_NO_THREAD;
    {
        // Covers just the call that may start the worker: a new thread inherits the signal mask of
        // the thread that creates it. The braces end the block before the loop below starts.
        ThreadsWithoutSignals block;
        started = session.OnUpdate();
    }
    if (started != ON_UPDATE_STARTED) {
        CatchInterrupts(false);
        // Asked before the switch, so a Ctrl-C during OnUpdate is reported as an interruption
        // whatever value came back.
        if (UpdateInterrupted()) {
            UpdateFail(UPDATE_EXIT_INTERRUPTED, "interrupted; nothing was written");
        }
        switch (started) {
        case ON_UPDATE_NOT_CONNECTED:
            // Thrown without a line of its own; for a device that could not be read the reason was
            // already printed above.
            throw CLI::RuntimeError(UPDATE_EXIT_NO_DEVICE);
        case ON_UPDATE_DECLINED:
            UpdateFail(
                UPDATE_EXIT_DECLINED,
                "not updated: the device's data version is not older than the announced one. "
                "After an update that failed the device may already report the new date "
                "although its data are incomplete: run kvtool update again with --yes to "
                "update it anyway");
        case ON_UPDATE_DEVICE_BUSY:
            UpdateFail(UPDATE_EXIT_BUSY,
                       "device busy: another program is using it; nothing was written");
        default:
            UpdateFail(UPDATE_EXIT_FAILED, "the update could not be started");
        }
    }
    // Ctrl-C does not end this wait: the condition looks at the worker alone, so the command stays
    // until the worker has stopped and its result can be read.
    RunUiLoop(run.loop, session, [&] { return !session.IsUpdateRunning(); });
    CatchInterrupts(false);
    UpdateResult result = session.LastUpdateResult();
    // Comes before the outcome, because a cancelled transfer also looks like a failed device step
    // and would end with UPDATE_EXIT_FAILED.
    if (UpdateInterrupted()) {
        // stdout is flushed before a write to stderr so that the lines keep their order when both
        // streams go to one terminal or file.
        std::fflush(stdout);
        std::fprintf(stderr, "kvtool update: interrupted: the update stopped at the next "
                             "transfer; the device may need the update again\n");
        throw CLI::RuntimeError(UPDATE_EXIT_INTERRUPTED);
    }
    // Notes are printed after a successful update too, and ahead of the failure line if there is
    // one.
    for (const std::string& note : result.notes) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvtool update: %s\n", note.c_str());
    }
    // UPDATE_OUTCOME_FAILED is a device step, so its message does not claim that the device is
    // untouched; the one for the other failures does. UPDATE_OUTCOME_DOWNLOAD with a step, for
    // instance, takes the second branch and then leaves with UPDATE_EXIT_DOWNLOAD. An empty step
    // prints nothing here, but the command still ends with its code below.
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
        throw CLI::RuntimeError(UpdateExitOf(result));
    }
}

} // namespace

void AddUpdateCommand(CLI::App& app) {
    auto* update = app.add_subcommand(
        "update", "update the device from a package file or the version server's package");
    // Static because CLI11 keeps references to these fields and fills them during parsing, after
    // this function has returned. It also lets the callback use o without capturing it.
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
    update->add_flag("--all", o.all,
                     "update every device present at once (kvtool devices lists them), each "
                     "on its own thread, with the same package (downloaded once), and end "
                     "with a table of the devices and their results");
    update->add_flag("--json", o.json, "with --all: print the table as JSON");
    // The codes repeat the order of kOrder in WorseUpdateExit, leaving out usage (2); a change
    // there has to be made in this text too.
    update->footer(KvtoolExitCodeFooter() +
                   "\nWith --all: 0 when every device was updated, else the worst code of the "
                   "devices (1, 8, 3, 10, 9, 6, 4, 5, 7 from the worst).");
    update->callback([] {
        if (o.all) {
            UpdateAllCommand(o);
        } else if (o.json) {
            // Refused rather than ignored, since an update of one device prints no table.
            UpdateFail(UPDATE_EXIT_USAGE, "--json goes with --all");
        } else {
            UpdateCommand(o);
        }
    });
}
