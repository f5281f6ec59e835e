// kvtool info / kvtool report: the device information, readable, as JSON, or
// as the twelve-line text report.
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_z85/client_table.h"
#include "common_z85/kv_info.h"
#include "common_z85/settings_blocks.h"
#include "core/le.h"
#include "core/text_codec.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/device_open.h"

namespace {

using nlohmann::json;

// One row of the data section table. `stamp` points into the MachineContext the row was made from,
// so rows must not outlive that context.
struct DataLine {
    const char* name;
    const CalendarTime* stamp;
    uint32_t address;
    uint32_t size;
};

// The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator, so the buffer cannot cut
// it off.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// The state text is produced in GBK and converted here, because the JSON output needs valid UTF-8:
// dump() throws on other bytes.
std::string UpdateToolText(const MachineContext* context) {
    char text[UPDATE_TOOL_TEXT_SIZE];
    KV_Machine_updateToolText(context, text);
    return GbkToUtf8(text);
}

// Shared by InfoJson and InfoText so that both list the same sections in the same code order.
// Three places come from KV_Machine_dataSections, while the oled place is read straight from the
// main setting's little-endian fields.
std::vector<DataLine> DataLines(const MachineContext* c) {
    const MainSetting& m = c->mainSetting;
    DataSectionPlaces places;
    KV_Machine_dataSections(c, &places);
    return {
        {"gps", &c->gpsStamp, places.gpsAddr, places.gpsSize},
        {"voice", &c->voiceStamp, places.voiceAddr, places.voiceSize},
        {"radarMute", &c->radarMuteStamp, places.radarMuteAddr, places.radarMuteSize},
        {"oled", &c->oledStamp, LoadLe32(m.oledAddr), LoadLe32(m.oledSize)},
    };
}

// The worse of two exit codes of info --all: 1 (not read) before 3 (cannot
// be opened) before 10 (busy) before 0.
int WorseExit(int a, int b) {
    // A lower rank is worse. A code not named here ranks 3, between busy and success, so it still
    // beats success. Example: codes 10 and 3 have ranks 2 and 1, and the result is 3.
    auto rank = [](int code) {
        return code == KVTOOL_FAILED        ? 0
               : code == KVTOOL_NO_DEVICE   ? 1
               : code == KVTOOL_DEVICE_BUSY ? 2
               : code == KVTOOL_OK          ? 4
                                            : 3;
    };
    return rank(a) <= rank(b) ? a : b;
}

// The tag is tested first, because without a valid main setting there is no address to report,
// whatever layout502 holds.
std::string SettingsHome(const MachineContext* c) {
    if (!MainSetting_hasTag(&c->mainSetting)) {
        return "none";
    }
    return c->layout502 != 0 ? "0x1E000 (502)" : "0x16000";
}

// What the flash of a connected device holds, as JSON.
json InfoJson(const MachineContext* c, const std::string& path) {
    const MainSetting& m = c->mainSetting;
    std::string client = DeviceClientText(c);
    // The GBK name is fetched separately from the display text because KV_Machine_findClient is
    // given the GBK form.
    char clientGbk[CLIENT_TEXT_SIZE];
    KV_Machine_clientName(c, clientGbk);
    // Multi-byte fields of the main setting go through LoadLe32, which makes the result
    // independent of the host's byte order. The program version is shown as signed, so a stored
    // 0xFFFFFFFF appears as -1.
    json out = {
        {"device", path},
        {"bootVersion", c->bootVersion},
        {"flashSize", c->flashSize},
        {"layout502", c->layout502},
        {"settingsDefaulted", c->settingsDefaulted},
        {"mainSetting",
         {{"valid", MainSetting_hasTag(&m) != 0},
          {"version", LoadLe32(m.version)},
          {"minToolVersion", LoadLe32(m.minToolVersion)}}},
        {"board", DeviceBoardText(c)},
        {"programVersion", static_cast<int32_t>(LoadLe32(m.programVersion))},
        {"paramLayout", c->paramVersion},
        {"client", {{"name", client}, {"id", KV_Machine_findClient(clientGbk)}}},
        // The extension holds the device's GPRS password: only its presence is told.
        {"extSetting", {{"present", ExtSetting_hasTag(&c->extSetting) != 0}}},
        {"updateTool", {{"state", UpdateToolText(c)}, {"size", LoadLe32(m.updateToolSize)}}},
        {"server", {{"address", LoadLe32(m.serverAddr)}, {"size", LoadLe32(m.serverSize)}}},
    };
    // Indexing with "data" creates that object on the first pass. The section names become its
    // keys, so they have to stay unique.
    for (const DataLine& d : DataLines(c)) {
        out["data"][d.name] = {
            {"version", DeviceStampText(*d.stamp)}, {"address", d.address}, {"size", d.size}};
    }
    return out;
}

// The same as lines of text.
std::string InfoText(const MachineContext* c, const std::string& path) {
    const MainSetting& m = c->mainSetting;
    std::string client = DeviceClientText(c);
    char clientGbk[CLIENT_TEXT_SIZE];
    KV_Machine_clientName(c, clientGbk);
    int32_t clientId = KV_Machine_findClient(clientGbk);
    std::string out;
    // Appends one formatted piece to `out`; a piece longer than 1023 bytes is cut. The values pass
    // through C varargs, so strings must be given as c_str(). Temporaries behind them live until
    // the call ends.
    auto line = [&out](const char* format, auto... values) {
        char text[1024];
        std::snprintf(text, sizeof text, format, values...);
        out += text;
    };
    line("device            %s\n", path.c_str());
    line("boot version      %u\n", c->bootVersion);
    line("flash size        %u\n", c->flashSize);
    line("settings at       %s\n", SettingsHome(c).c_str());
    line("main setting      %s, version %u, lowest tool version %u\n",
         MainSetting_hasTag(&m) ? "valid" : "none", LoadLe32(m.version),
         LoadLe32(m.minToolVersion));
    line("board             %s\n", DeviceBoardText(c).c_str());
    line("program version   %d\n", static_cast<int32_t>(LoadLe32(m.programVersion)));
    // A version of 0 or less means the device has no settings layout yet, so the text gives a hint
    // in place of a number.
    if (c->paramVersion > 0) {
        line("settings layout   %d\n", c->paramVersion);
    } else {
        line("settings layout   none (start the device once to initialise them)\n");
    }
    // A negative id means the client table has no entry for this name; the name is then printed
    // without an id.
    line("client            %s%s\n", client.empty() ? "(none)" : client.c_str(),
         clientId >= 0 ? (" (id " + std::to_string(clientId) + ")").c_str() : "");
    line("extension         %s\n",
         ExtSetting_hasTag(&c->extSetting) ? "present (GPRS values not shown)" : "none");
    line("data sections     %s\n",
         c->settingsDefaulted ? "fixed places (no MainSetting)" : "as the MainSetting says");
    // A section without a readable stamp prints "-" to keep the columns aligned, whereas the JSON
    // holds the empty string.
    for (const DataLine& d : DataLines(c)) {
        std::string version = DeviceStampText(*d.stamp);
        line("  %-15s %-9s size %u at %s\n", d.name, version.empty() ? "-" : version.c_str(),
             d.size, Hex(d.address).c_str());
    }
    line("update tool       %s, size %u\n", UpdateToolText(c).c_str(), LoadLe32(m.updateToolSize));
    line("server area       size %u at %s\n", LoadLe32(m.serverSize),
         Hex(LoadLe32(m.serverAddr)).c_str());
    return out;
}

// The path is filled in by OpenDeviceForCommand, as --device may be empty and the output should
// still name the device that was read.
void Info(const DeviceOptions& options, bool asJson) {
    std::string path;
    CommandSession run(ServiceSessionOptions());
    const MachineContext* c = OpenDeviceForCommand("info", options, run.session, &path);
    if (asJson) {
        std::printf("%s\n", InfoJson(c, path).dump(2).c_str());
    } else {
        std::printf("%s", InfoText(c, path).c_str());
    }
}

// info --all: every device read at once, each on a thread and session of its
// own; printed in the order of kvtool devices, a device that cannot be read
// as one line on stderr (or an "error" entry in the JSON). The exit code is
// the worst of the devices': 1 not read, 3 cannot be opened, 10 busy.
void InfoAll(const DeviceOptions& options, bool asJson) {
    // Refused instead of ignored, so that a user who names one device does not get the output of
    // all of them.
    if (!options.device.empty()) {
        DeviceCommandFail("info", KVTOOL_USAGE, "--all reads every device: give no --device");
    }
    // Set up once here, before any thread starts, and not inside the threads.
    SetCommandLog(options);
    const std::vector<std::string> paths = EveryDevicePath("info");
    struct Read {
        // Starts as a failure, so an entry that was never filled in cannot be taken for a device
        // that was read.
        int code = KVTOOL_FAILED;
        std::string why;
        std::string text;
        json object;
    };
    // Sized before the threads start and never resized. Each thread writes only the element with
    // its own index, so no lock is needed and the references stay valid.
    std::vector<Read> reads(paths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i) {
        // `i` is captured by value because the loop moves on while the thread runs; the rest is
        // shared by reference and outlives the threads, which are joined below.
        auto read = [&, i] {
            CommandSession run(ServiceSessionOptions());
            Read& r = reads[i];
            // Gives back a code and a reason instead of ending the command, so one unreadable
            // device leaves the others to be reported.
            r.code = OpenDeviceOrSay(paths[i], run.session, &r.why);
            if (r.code == KVTOOL_OK) {
                // Both forms are built here because the session, and the context read through it,
                // end with this call. The printing loop below works on finished copies.
                r.text = InfoText(run.session.Device(), paths[i]);
                r.object = InfoJson(run.session.Device(), paths[i]);
            }
        };
        // When the system cannot start another thread, the device is read on the calling thread
        // instead. That is slower, but no device is skipped.
        try {
            threads.emplace_back(read);
        } catch (const std::system_error&) {
            read();
        }
    }
    // All reads must be finished before the results are used; the join is also what makes the
    // threads' writes visible here.
    for (std::thread& t : threads) {
        t.join();
    }
    int worst = KVTOOL_OK;
    json all = json::array();
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = reads[i];
        if (r.code != KVTOOL_OK) {
            // stdout is buffered, so it is flushed first to keep the error line after the devices
            // already printed when both streams go to one terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "kvtool info: %s: %s\n", paths[i].c_str(), r.why.c_str());
            // Added in text mode too, where the array is simply not printed. The entry has the
            // same "device" key as a successful one, and "error" tells them apart.
            all.push_back({{"device", paths[i]}, {"error", r.why}, {"exitCode", r.code}});
        } else if (asJson) {
            all.push_back(r.object);
        } else {
            std::printf("%s%s", i > 0 ? "\n" : "", r.text.c_str());
        }
        worst = WorseExit(worst, r.code);
    }
    if (asJson) {
        std::printf("%s\n", all.dump(2).c_str());
    }
    // Thrown after all output is done, so the devices that could be read are still shown. No extra
    // message is needed, as the reasons are already on stderr.
    if (worst != KVTOOL_OK) {
        throw CLI::RuntimeError(worst);
    }
}

// The device is opened before the file is written, so a missing device leaves an existing report
// file untouched.
void Report(const DeviceOptions& options, const std::string& file) {
    CommandSession run(ServiceSessionOptions());
    const MachineContext* device = OpenDeviceForCommand("report", options, run.session);
    if (!KV_Machine_saveInfoText(file.c_str(), device)) {
        DeviceCommandFail("report", KVTOOL_FAILED, "cannot write " + file);
    }
    std::printf("report written to %s\n", file.c_str());
}

} // namespace

// CLI11 keeps references to the fields of `options`, which must therefore live until parsing and
// the callbacks are over. Callers here pass static objects.
void AddDeviceOptions(CLI::App* command, DeviceOptions& options) {
    command
        ->add_option("-d,--device", options.device,
                     "device path: a hidraw path, or sim:/path/to/socket for a simulated device "
                     "(default: the first device found, see kvtool devices)")
        ->type_name("PATH");
    command->add_flag("-v,--verbose", options.verbose, "print the device layer's log on stderr");
}

void AddDeviceCommands(CLI::App& app) {
    auto* info = app.add_subcommand("info", "show what the device's flash holds");
    // Static for the same reason: the callbacks capture nothing and run after this function has
    // returned.
    static DeviceOptions infoOptions;
    static bool asJson = false;
    static bool all = false;
    AddDeviceOptions(info, infoOptions);
    info->add_flag("--json", asJson, "print JSON instead of text");
    info->add_flag("--all", all,
                   "every device present, each read on its own thread (with --json: an array)");
    info->callback([] {
        if (all) {
            InfoAll(infoOptions, asJson);
        } else {
            Info(infoOptions, asJson);
        }
    });

    auto* report = app.add_subcommand("report", "save the twelve-line device report");
    static DeviceOptions reportOptions;
    static std::string reportFile;
    // A positional argument; without it parsing fails and Report is not called.
    report->add_option("FILE", reportFile, "report file to write (GBK, LF line ends)")->required();
    AddDeviceOptions(report, reportOptions);
    report->callback([] { Report(reportOptions, reportFile); });
}
