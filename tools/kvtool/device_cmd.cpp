// kvtool info / kvtool report: the device information, readable, as JSON, or
// as the twelve-line text report.
#include <cstdio>
#include <string>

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

struct DataLine {
    const char* name;
    const CalendarTime* stamp;
    uint32_t address;
    uint32_t size;
};

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

std::string UpdateToolText(const MachineContext* context) {
    char text[UPDATE_TOOL_TEXT_SIZE];
    KV_Machine_updateToolText(context, text);
    return GbkToUtf8(text);
}

std::string SettingsHome(const MachineContext* c) {
    if (!MainSetting_hasTag(&c->mainSetting)) {
        return "none";
    }
    return c->layout502 != 0 ? "0x1E000 (502)" : "0x16000";
}

void Info(const DeviceOptions& options, bool asJson) {
    std::string path;
    CommandSession run(ServiceSessionOptions());
    const MachineContext* c = OpenDeviceForCommand("info", options, run.session, &path);
    const MainSetting& m = c->mainSetting;
    DataSectionPlaces places;
    KV_Machine_dataSections(c, &places);
    const DataLine data[] = {
        {"gps", &c->gpsStamp, places.gpsAddr, places.gpsSize},
        {"voice", &c->voiceStamp, places.voiceAddr, places.voiceSize},
        {"radarMute", &c->radarMuteStamp, places.radarMuteAddr, places.radarMuteSize},
        {"oled", &c->oledStamp, LoadLe32(m.oledAddr), LoadLe32(m.oledSize)},
    };
    std::string client = DeviceClientText(c);
    char clientGbk[CLIENT_TEXT_SIZE];
    KV_Machine_clientName(c, clientGbk);
    int32_t clientId = KV_Machine_findClient(clientGbk);

    if (asJson) {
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
            {"client", {{"name", client}, {"id", clientId}}},
            // The extension holds the device's GPRS password: only its presence is told.
            {"extSetting", {{"present", ExtSetting_hasTag(&c->extSetting) != 0}}},
            {"updateTool", {{"state", UpdateToolText(c)}, {"size", LoadLe32(m.updateToolSize)}}},
            {"server", {{"address", LoadLe32(m.serverAddr)}, {"size", LoadLe32(m.serverSize)}}},
        };
        for (const DataLine& d : data) {
            out["data"][d.name] = {
                {"version", DeviceStampText(*d.stamp)}, {"address", d.address}, {"size", d.size}};
        }
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }

    std::printf("device            %s\n", path.c_str());
    std::printf("boot version      %u\n", c->bootVersion);
    std::printf("flash size        %u\n", c->flashSize);
    std::printf("settings at       %s\n", SettingsHome(c).c_str());
    std::printf("main setting      %s, version %u, lowest tool version %u\n",
                MainSetting_hasTag(&m) ? "valid" : "none", LoadLe32(m.version),
                LoadLe32(m.minToolVersion));
    std::printf("board             %s\n", DeviceBoardText(c).c_str());
    std::printf("program version   %d\n", static_cast<int32_t>(LoadLe32(m.programVersion)));
    if (c->paramVersion > 0) {
        std::printf("settings layout   %d\n", c->paramVersion);
    } else {
        std::printf("settings layout   none (start the device once to initialise them)\n");
    }
    std::printf("client            %s%s\n", client.empty() ? "(none)" : client.c_str(),
                clientId >= 0 ? (" (id " + std::to_string(clientId) + ")").c_str() : "");
    std::printf("extension         %s\n",
                ExtSetting_hasTag(&c->extSetting) ? "present (GPRS values not shown)" : "none");
    std::printf("data sections     %s\n",
                c->settingsDefaulted ? "fixed places (no MainSetting)" : "as the MainSetting says");
    for (const DataLine& d : data) {
        std::string version = DeviceStampText(*d.stamp);
        std::printf("  %-15s %-9s size %u at %s\n", d.name, version.empty() ? "-" : version.c_str(),
                    d.size, Hex(d.address).c_str());
    }
    std::printf("update tool       %s, size %u\n", UpdateToolText(c).c_str(),
                LoadLe32(m.updateToolSize));
    std::printf("server area       size %u at %s\n", LoadLe32(m.serverSize),
                Hex(LoadLe32(m.serverAddr)).c_str());
}

void Report(const DeviceOptions& options, const std::string& file) {
    CommandSession run(ServiceSessionOptions());
    const MachineContext* device = OpenDeviceForCommand("report", options, run.session);
    if (!KV_Machine_saveInfoText(file.c_str(), device)) {
        DeviceCommandFail("report", KVTOOL_FAILED, "cannot write " + file);
    }
    std::printf("report written to %s\n", file.c_str());
}

} // namespace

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
    static DeviceOptions infoOptions;
    static bool asJson = false;
    AddDeviceOptions(info, infoOptions);
    info->add_flag("--json", asJson, "print JSON instead of text");
    info->callback([] { Info(infoOptions, asJson); });

    auto* report = app.add_subcommand("report", "save the twelve-line device report");
    static DeviceOptions reportOptions;
    static std::string reportFile;
    report->add_option("FILE", reportFile, "report file to write (GBK, LF line ends)")->required();
    AddDeviceOptions(report, reportOptions);
    report->callback([] { Report(reportOptions, reportFile); });
}
