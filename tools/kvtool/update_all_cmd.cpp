// kvtool update --all: every device present updated at once with the same
// package. Each device gets a thread of its own that plays the window's
// user-interface thread for an update session of its own (its own device
// context, lock, worker and progress line), exactly as kvtool update runs
// one device; a device that fails stops nothing but itself. The package is
// the file given, or the version server's, downloaded and unpacked once
// before the devices start. At the end a table tells each device's result
// and the step that failed.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_z85/device_enum.h"
#include "common_z85/kv_info.h"
#include "core/text_codec.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/device_open.h"
#include "tools/kvtool/device_progress.h"
#include "tools/kvtool/line_host.h"
#include "tools/kvtool/province_list.h"
#include "tools/kvtool/terminal_text.h"
#include "tools/kvtool/update_run.h"

namespace {

using nlohmann::json;

// What every device's run shares.
struct AllRun {
    const UpdateOptions* options = nullptr;
    TerminalAnswers answers;
    DeviceProgress* progress = nullptr;
    std::string packageFile;    // --package FILE
    std::string fetchedPackage; // --from-server: the package, downloaded once
    int32_t netVersion = 0;
    std::string packageUrl;
};

// One device's line of the final table.
struct DeviceRow {
    std::string path;
    std::string board;      // UTF-8; "" when the information was not read
    std::string dataBefore; // the data version before the update ("" none)
    std::string dataAfter;  // after it ("" when it did not succeed)
    int exitCode = UPDATE_EXIT_FAILED;
    std::string result; // UTF-8: the update's final message, or what stopped it
    std::string step;   // English: the step that failed and where; "" otherwise
};

SessionOptions UpdateSessionOptions() {
    SessionOptions options;
    options.checkVersionOnConnect = 0;
    options.watchDevices = 0;
    options.followDevices = 0;
    options.holdDeviceLock = 1; // one writer per device for the whole run
    return options;
}

// The update of one device, on its own thread (the session's user-interface
// thread), as kvtool update runs it on the main thread.
void UpdateDevice(const AllRun& all, size_t index, DeviceRow* row) {
    UiLoop loop;
    LineHost host(*all.progress, index, all.answers);
    UpdateSession session(host, loop, UpdateSessionOptions());
    auto stop = [&](int code, const std::string& result, const std::string& step) {
        row->exitCode = code;
        row->result = result;
        row->step = step;
        host.Note(step.empty() ? result : result + ": " + step);
    };
    MachineContext* device = session.Device();
    if (device == nullptr || device->channel == nullptr) {
        stop(UPDATE_EXIT_FAILED, "not updated", "out of memory");
        return;
    }
    const int32_t connected = session.Connect(row->path);
    if (connected == KV_FIND_BUSY) {
        stop(UPDATE_EXIT_BUSY, "device busy", "another program is using it; nothing was sent");
        return;
    }
    if (connected != KV_FIND_CONNECTED && connected != KV_FIND_NOT_READ) {
        stop(UPDATE_EXIT_NO_DEVICE, "not updated", DeviceOpenFailureText(row->path));
        return;
    }
    if (session.State().clientRefused) {
        stop(UPDATE_EXIT_REFUSED, "refused",
             "the device's client \"" + DeviceClientText(device) +
                 "\" is not one this updater serves; the device was told so");
        return;
    }
    if (connected == KV_FIND_CONNECTED) {
        row->board = DeviceBoardText(device);
        row->dataBefore = DeviceStampText(device->gpsStamp);
        host.Note("board " + row->board + ", data version " +
                  (row->dataBefore.empty() ? "none" : row->dataBefore));
    }
    // A device whose information did not come is refused by the workflow
    // itself, with its step, before anything is written.
    session.SetVerify(all.options->verify);
    if (!all.packageFile.empty()) {
        session.OnOpen(all.packageFile);
    } else {
        session.SetFetchedPackage(all.fetchedPackage, all.netVersion, all.packageUrl);
    }
    const int32_t started = session.OnUpdate();
    if (started != ON_UPDATE_STARTED) {
        if (UpdateInterrupted()) {
            stop(UPDATE_EXIT_INTERRUPTED, "interrupted", "nothing was written");
        } else if (started == ON_UPDATE_DECLINED) {
            stop(UPDATE_EXIT_DECLINED, "not updated",
                 "its data version is not older than the announced one; --yes updates it "
                 "anyway");
        } else if (started == ON_UPDATE_DEVICE_BUSY) {
            stop(UPDATE_EXIT_BUSY, "device busy", "another program is using it; nothing was sent");
        } else if (started == ON_UPDATE_NOT_CONNECTED) {
            stop(UPDATE_EXIT_NO_DEVICE, "not updated", "the device is not connected");
        } else {
            stop(UPDATE_EXIT_FAILED, "not updated", "the update could not be started");
        }
        return;
    }
    RunUiLoop(loop, session, [&] { return !session.IsUpdateRunning(); });
    const UpdateResult result = session.LastUpdateResult();
    row->exitCode = UpdateExitOf(result);
    row->result = GbkToUtf8(result.message);
    row->step = !result.step.empty() ? result.step : host.Refusal();
    if (result.outcome == UPDATE_OUTCOME_OK) {
        row->dataAfter = DeviceStampText(session.Device()->gpsStamp);
    } else if (UpdateInterrupted()) {
        row->exitCode = UPDATE_EXIT_INTERRUPTED;
        row->step = row->step.empty() ? "interrupted" : "interrupted while " + row->step;
    }
}

// Runs UpdateDevice for every row, each on a thread of its own, and waits
// for all of them. The threads take no signals.
void UpdateEveryDevice(const AllRun& all, std::vector<DeviceRow>* rows) {
    std::vector<std::thread> threads;
    {
        ThreadsWithoutSignals block;
        for (size_t i = 0; i < rows->size(); ++i) {
            DeviceRow* row = &(*rows)[i];
            auto run = [&all, i, row] {
                try {
                    UpdateDevice(all, i, row);
                } catch (const std::exception& e) {
                    row->exitCode = UPDATE_EXIT_FAILED;
                    row->result = "not updated";
                    row->step = e.what();
                }
            };
            try {
                threads.emplace_back(run);
            } catch (const std::system_error&) {
                run(); // no thread to be had: this device waits its turn
            }
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// --from-server: the version check and the package's download and
// unpacking, once, with a progress line of their own. Ends the command when
// there is no package to update to.
void FetchPackageOnce(AllRun* all, std::FILE* out, DownloadPaths* files) {
    DeviceProgress progress(out, {"download"});
    UiLoop loop;
    LineHost host(progress, 0, all->answers);
    UpdateSession session(host, loop, UpdateSessionOptions());
    RunVersionCheck(loop, session, [&](const std::string& line) { progress.PrintLine(line); });
    int32_t started = ON_UPDATE_NO_THREAD;
    {
        ThreadsWithoutSignals block;
        started = session.StartPackageFetch();
    }
    if (started != ON_UPDATE_STARTED) {
        UpdateFail(UPDATE_EXIT_FAILED, "the download could not be started");
    }
    RunUiLoop(loop, session, [&] { return !session.IsUpdateRunning(); });
    progress.Close();
    const UpdateResult result = session.LastUpdateResult();
    if (UpdateInterrupted()) {
        UpdateFail(UPDATE_EXIT_INTERRUPTED, "interrupted during the download; nothing was written");
    }
    if (result.outcome != UPDATE_OUTCOME_OK) {
        UpdateFail(UpdateExitOf(result), GbkToUtf8(result.message) +
                                             (result.step.empty() ? "" : ": " + result.step) +
                                             "; no device was updated");
    }
    all->fetchedPackage = result.fetchedPackage;
    all->netVersion = session.VersionCheck().m_netVersion;
    all->packageUrl = session.VersionCheck().m_packageUrl;
    std::snprintf(files->packagePath, sizeof files->packagePath, "%s",
                  result.fetchedPackage.c_str());
    std::snprintf(files->downloadPath, sizeof files->downloadPath, "%s",
                  result.fetchedDownload.c_str());
    progress.PrintLine("package " + result.fetchedPackage);
}

std::string Padded(const std::string& text, int columns) {
    const int width = DisplayWidth(text);
    return text + std::string(static_cast<size_t>(width < columns ? columns - width : 0), ' ');
}

std::string DataText(const DeviceRow& row) {
    const std::string before = row.dataBefore.empty() ? "-" : row.dataBefore;
    return row.dataAfter.empty() ? before : before + " -> " + row.dataAfter;
}

void PrintTable(const std::vector<DeviceRow>& rows, int worst) {
    int device = 6, data = 4, result = 6;
    for (const DeviceRow& row : rows) {
        device = std::max(device, DisplayWidth(row.path));
        data = std::max(data, DisplayWidth(DataText(row)));
        result = std::max(result, DisplayWidth(row.result));
    }
    std::printf("%s  %s  exit  %s  failed step\n", Padded("device", device).c_str(),
                Padded("data", data).c_str(), Padded("result", result).c_str());
    size_t updated = 0;
    for (const DeviceRow& row : rows) {
        std::printf("%s  %s  %-4d  %s  %s\n", Padded(row.path, device).c_str(),
                    Padded(DataText(row), data).c_str(), row.exitCode,
                    Padded(row.result, result).c_str(), row.step.empty() ? "-" : row.step.c_str());
        updated += row.exitCode == UPDATE_EXIT_OK ? 1 : 0;
    }
    std::printf("updated %zu of %zu devices; exit code %d\n", updated, rows.size(), worst);
}

void PrintJson(const std::vector<DeviceRow>& rows, int worst) {
    json devices = json::array();
    for (const DeviceRow& row : rows) {
        devices.push_back({{"device", row.path},
                           {"board", row.board},
                           {"dataBefore", row.dataBefore},
                           {"dataAfter", row.dataAfter},
                           {"ok", row.exitCode == UPDATE_EXIT_OK},
                           {"exitCode", row.exitCode},
                           {"result", row.result},
                           {"failedStep", row.step}});
    }
    json out = {{"devices", devices}, {"exitCode", worst}};
    std::printf("%s\n", out.dump(2).c_str());
}

} // namespace

void UpdateAllCommand(const UpdateOptions& o) {
    if (o.fromServer == !o.package.empty()) {
        UpdateFail(UPDATE_EXIT_USAGE, "give either --package FILE or --from-server");
    }
    if (!o.device.device.empty()) {
        UpdateFail(UPDATE_EXIT_USAGE, "--all updates every device: give no --device");
    }
    AllRun all;
    all.options = &o;
    all.answers.yes = o.yes;
    all.answers.interrupted = UpdateInterruptFlag();
    if (!o.provinces.empty()) {
        std::string error;
        if (!ParseProvinceList(o.provinces, &all.answers.provinces, &error)) {
            UpdateFail(UPDATE_EXIT_USAGE, error);
        }
        all.answers.haveProvinces = true;
    }
    SetCommandLog(o.device);
    std::vector<DeviceRow> rows;
    for (const std::string& path : EveryDevicePath("update")) {
        DeviceRow row;
        row.path = path;
        rows.push_back(row);
    }
    // With --json stdout carries the table alone; the progress goes to stderr.
    std::FILE* out = o.json ? stderr : stdout;

    CatchInterrupts(true);
    DownloadPaths fetched{};
    if (o.fromServer) {
        FetchPackageOnce(&all, out, &fetched);
    } else {
        all.packageFile = o.package;
        std::fprintf(out, "package %s\n", o.package.c_str());
    }
    std::vector<std::string> labels;
    for (const DeviceRow& row : rows) {
        labels.push_back(row.path);
    }
    DeviceProgress progress(out, labels);
    all.progress = &progress;
    UpdateEveryDevice(all, &rows);
    progress.Close();
    CatchInterrupts(false);
    // The download served every device; now it goes, as after one update.
    for (const char* file : {fetched.downloadPath, fetched.packagePath}) {
        if (file[0] != '\0') {
            unlink(file);
        }
    }

    int worst = UPDATE_EXIT_OK;
    for (const DeviceRow& row : rows) {
        worst = WorseUpdateExit(worst, row.exitCode);
    }
    std::fflush(out);
    if (o.json) {
        PrintJson(rows, worst);
    } else {
        PrintTable(rows, worst);
    }
    if (UpdateInterrupted()) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvtool update: interrupted: every update stopped at its next "
                             "transfer; the devices not updated may need the update again\n");
    }
    if (worst != UPDATE_EXIT_OK) {
        throw CLI::RuntimeError(worst);
    }
}
