// The device side: the input is a device image (sim/sim_image.h), the device
// a damaged, counterfeit or hostile one: its boot version, the flash size it
// claims and every page the host reads come from the input. Against it, as
// the programs do: the information read, the text report, the settings page
// decoded and encoded, the settings command's write, the plan of a full
// update of a fixed small package (a dry run first, which must send no erase
// or write), the province choice when it does not fit, the write of the plan,
// and the write of a program-only package. Every erase and write must lie
// inside the flash size the host took from the device (device_link.cpp
// aborts otherwise); every block taken must be given back.
//
// A crashing input replays against the real programs:
//   kvsim --socket S --device-image INPUT & kvtool info --device sim:S
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_info.h"
#include "common_z85/settings_model.h"
#include "core/alloc.h"
#include "core/log.h"
#include "fuzz/device_link.h"
#include "fuzz/device_packages.h"
#include "package/province_merge.h"
#include "session/brand_check.h"
#include "session/province_choice.h"
#include "session/settings_command.h"
#include "session/update_workflow.h"

namespace {

std::string g_folder;
std::string g_reportPath;

int QuietSink(void*, const char*, int, const char*, int, int, const char*) { return 0; }

// The report, the device lock's file and the folder go at the end.
void RemoveFolder() {
    std::remove(g_reportPath.c_str());
    std::remove((g_folder + "/.device.lock").c_str());
    rmdir(g_folder.c_str());
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "device fuzz: %s\n", what);
    std::abort();
}

// Twelve lines, each ending in LF, none longer than its prefix and 99
// characters of value (two values on the size lines).
void CheckReport(const MachineContext* context) {
    if (!KV_Machine_saveInfoText(g_reportPath.c_str(), context)) {
        Fail("the report was not written");
    }
    FILE* file = std::fopen(g_reportPath.c_str(), "rb");
    char text[4096];
    size_t n = file != nullptr ? std::fread(text, 1, sizeof text, file) : 0;
    if (file != nullptr) {
        std::fclose(file);
    }
    int lines = 0;
    size_t lineStart = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\n') {
            if (i - lineStart > 160) {
                Fail("a report line is too long");
            }
            ++lines;
            lineStart = i + 1;
        }
    }
    if (lines != 12 || n == 0 || text[n - 1] != '\n') {
        Fail("the report is not twelve lines");
    }
}

// With nothing edited, encoding gives the page back byte for byte, but for
// the enable byte of each band, which the dialog stores as 1 or 0 (a box is
// checked or not).
void CheckSettingsPage(const MachineContext* context) {
    char refusal[256];
    SettingsModel_refusalText(SettingsModel_checkCommand(context), context, refusal,
                              sizeof refusal);
    SettingsModel model;
    if (SettingsModel_decode(&context->paramPage, context->paramVersion, &model) != SETTINGS_OK) {
        return;
    }
    if (model.bandCount < 0 || model.bandCount > SETTINGS_MAX_BANDS) {
        Fail("band count out of range");
    }
    for (int32_t i = 0; i < model.bandCount; ++i) {
        if (strnlen(model.bands[i].label, SETTINGS_BAND_LABEL_SIZE) == SETTINGS_BAND_LABEL_SIZE ||
            strnlen(model.bands[i].key, SETTINGS_BAND_KEY_SIZE) == SETTINGS_BAND_KEY_SIZE) {
            Fail("a band text is not terminated");
        }
    }
    ParamPage expected = context->paramPage;
    const int32_t bands = model.layout <= 2 ? static_cast<int32_t>(PARAM_L12_BANDS)
                                            : static_cast<int32_t>(PARAM_BANDS);
    for (int32_t i = 0; i < model.bandCount; ++i) {
        expected.bytes[bands + i] = expected.bytes[bands + i] != 0 ? 1 : 0;
    }
    ParamPage page = context->paramPage;
    if (SettingsModel_encode(&model, &page) != SETTINGS_OK ||
        std::memcmp(&page, &expected, sizeof page) != 0) {
        Fail("an unedited settings page did not encode to itself");
    }
}

// The settings dialog's part: every band toggled, the options turned over,
// within their ranges; what the model refuses is left.
class Editor : public SettingsEditor {
public:
    bool Edit(uint32_t, int32_t paramVersion, const ClientPage*, const ExtSetting*,
              const MainSetting*, ParamPage* page) override {
        SettingsModel model;
        if (SettingsModel_decode(page, paramVersion, &model) != SETTINGS_OK) {
            return false;
        }
        for (int32_t i = 0; i < model.bandCount; ++i) {
            SettingsModel_setBand(&model, i, model.bands[i].enabled == 0);
        }
        SettingsModel_setShowFrequency(&model, model.showFrequency == 0);
        SettingsModel_setMiles(&model, model.miles == 0);
        SettingsModel_setTimeZone(&model, model.timeZone == 8 ? -12 : 8);
        SettingsModel_setBrightStart(&model, 3 + (model.brightStart + 1) % 8);
        SettingsModel_setBrightEnd(&model, 15 + (model.brightEnd + 1) % 9);
        return SettingsModel_encode(&model, page) == SETTINGS_OK;
    }
};

class Prompts : public SettingsPrompts {
public:
    void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
};

uint64_t Padded(uint32_t size) { return (static_cast<uint64_t>(size) + 255) / 256 * 256; }

// Everything a PLAN_OK plan would write lies inside the flash.
void CheckPlan(const MachineContext* context, const WritePlan& plan) {
    const struct {
        uint64_t address;
        uint32_t size;
    } areas[] = {
        {0, plan.bootSize},
        {FLASH_PROGRAM_ADDR, plan.programSize},
        {plan.voiceAddr, plan.voiceSize},
        {plan.radarMuteAddr, plan.radarMuteSize},
        {plan.updateToolAddr, plan.updateToolSize},
        {plan.oledAddr, plan.oledSize},
        {plan.gpsAddr, plan.gpsSize},
    };
    for (const auto& a : areas) {
        if (a.size != 0 && a.address + Padded(a.size) > context->flashSize) {
            Fail("the plan puts a section beyond the flash");
        }
    }
}

// The update as the update workflow runs it on a loaded package: the plan,
// the province choice within the room it leaves, the write.
void Update(MachineContext* context, UpdatePackage* package) {
    WritePlan plan = FullUpdatePlan();
    plan.dryRun = 1;
    FuzzDevice_forbidWrites(true);
    KV_Machine_checkParamAndMainSetting(context, &plan, package);
    FuzzDevice_forbidWrites(false);

    plan = FullUpdatePlan();
    int32_t rc = KV_Machine_checkParamAndMainSetting(context, &plan, package);
    if (rc == PLAN_NO_ROOM) {
        ProvinceChoice choice;
        choice.Begin(package, plan.gpsRoom);
        for (int32_t i = 0; i < PROVINCE_COUNT; ++i) {
            choice.Click(i);
        }
        if (!choice.Confirm() || !MergeProvinceData(package, choice.m_selected)) {
            return;
        }
        plan.provinceMode = 1;
        rc = KV_Machine_checkParamAndMainSetting(context, &plan, package);
    }
    if (rc != PLAN_OK || plan.voiceSize == 0) {
        return;
    }
    CheckPlan(context, plan);
    KV_Machine_write(context, &plan, package);
}

void ProgramOnly(MachineContext* context) {
    const std::vector<uint8_t>& bytes = FuzzProgramOnlyPackage();
    UpdatePackage* package =
        LoadUpdatePackageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (package == nullptr || !IsProgramOnlyPackage(package)) {
        Fail("the program-only package did not load");
    }
    KV_Machine_writeProgramOnly(context, package, 1, 0);
    FreeUpdatePackage(package);
}

void Run(const uint8_t* data, size_t size) {
    FuzzDevice_load(data, static_cast<uint32_t>(size));
    MachineContext* context = KV_Machine_create(AcceptDeviceClient, nullptr, nullptr, nullptr);
    if (context == nullptr || !FuzzDevice_connect(context)) {
        Fail("no context");
    }
    int read = KV_Machine_readInfo(context);
    if (read != (context->infoResult == INFO_READ_OK ? 1 : 0)) {
        Fail("the read's result and its infoResult disagree");
    }
    if (read && FuzzDevice_changes() != 0) {
        Fail("the information read changed the flash");
    }
    CheckReport(context);
    CheckSettingsPage(context);
    if (read) {
        Editor editor;
        Prompts prompts;
        RunSettingsCommand(context, editor, prompts);

        const std::vector<uint8_t>& bytes = FuzzFullPackage();
        UpdatePackage* package =
            LoadUpdatePackageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (package == nullptr) {
            Fail("the package did not load");
        }
        if (KV_Machine_readInfo(context)) {
            Update(context, package);
        }
        FreeUpdatePackage(package);
        if (KV_Machine_readInfo(context)) {
            ProgramOnly(context);
        }
    }
    KV_Machine_release(context);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LogSetSink(QuietSink, nullptr);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_device.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || !FuzzDevice_open(pattern.c_str())) {
        Fail("no folder or device for the fuzz target");
    }
    g_folder = pattern;
    g_reportPath = g_folder + "/report.txt";
    std::atexit(RemoveFolder);
    FuzzFullPackage();
    FuzzProgramOnlyPackage();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Larger images only repeat pieces: bound the work of one input.
    if (size > 64 * 1024) {
        return 0;
    }
    const int32_t before = g_liveBlockCount.load();
    Run(data, size);
    if (g_liveBlockCount.load() != before) {
        Fail("a block was lost");
    }
    return 0;
}
