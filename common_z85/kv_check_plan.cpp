// Planning a flash update: which sections the device's program needs, where
// they go, whether they fit, and the MainSetting that describes them.
#include <cstddef>
#include <cstring>

#include "common_z85/device_failure.h"
#include "common_z85/flash_update_internal.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_plan_layout.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/kv_settings_write.h"
#include "common_z85/program_lookup.h"
#include "common_z85/report_channel.h"
#include "common_z85/settings_blocks.h"
#include "core/le.h"
#include "core/log.h"

namespace {

const char kCheck[] = "KV_Machine_checkParamAndMainSetting";

// A section as the plan takes it.
struct Chosen {
    const uint8_t* data;
    uint32_t size;
    int32_t scrambled;
};

Chosen FromSection(const PackageSection& s) { return {s.data, s.size, s.scrambled}; }

int32_t Flag(uint32_t value) { return value != 0 ? 1 : 0; }

// Everything the check fills in starts empty, so that a plan may be checked
// again (after a province merge) without keeping what the last check chose.
void ResetResults(WritePlan* plan) {
    plan->writeOled = 0;
    plan->layout502 = 0;
    plan->voiceAlt = plan->voiceSetB = plan->gpsSetB = 0;
    plan->gpsSetC = plan->voiceSetC = plan->dataModeFlag = 0;
    plan->bootData = plan->programData = nullptr;
    plan->bootSize = plan->programSize = 0;
    plan->bootScrambled = plan->programScrambled = 0;
    plan->voiceAddr = plan->radarMuteAddr = plan->updateToolAddr = 0;
    plan->oledAddr = plan->gpsAddr = 0;
    plan->voiceData = plan->radarMuteData = plan->updateToolData = nullptr;
    plan->oledData = plan->gpsData = nullptr;
    plan->voiceSize = plan->radarMuteSize = plan->updateToolSize = 0;
    plan->oledSize = plan->gpsSize = 0;
    plan->voiceScrambled = plan->radarMuteScrambled = plan->updateToolScrambled = 0;
    plan->oledScrambled = plan->gpsScrambled = 0;
    plan->requiredEnd = plan->gpsRoom = 0;
}

void SetVoice(WritePlan* plan, Chosen c) {
    plan->voiceData = c.data;
    plan->voiceSize = c.size;
    plan->voiceScrambled = c.scrambled;
}
void SetRadarMute(WritePlan* plan, Chosen c) {
    plan->radarMuteData = c.data;
    plan->radarMuteSize = c.size;
    plan->radarMuteScrambled = c.scrambled;
}
void SetUpdateTool(WritePlan* plan, Chosen c) {
    plan->updateToolData = c.data;
    plan->updateToolSize = c.size;
    plan->updateToolScrambled = c.scrambled;
}
void SetOled(WritePlan* plan, Chosen c) {
    plan->oledData = c.data;
    plan->oledSize = c.size;
    plan->oledScrambled = c.scrambled;
}
void SetGps(WritePlan* plan, Chosen c) {
    plan->gpsData = c.data;
    plan->gpsSize = c.size;
    plan->gpsScrambled = c.scrambled;
}

// Set C, then set B, then the province variant, then the first pair; the
// alternative option takes the second section of the pair.
const PackageSection& ChooseVoice(const UpdatePackage* p, const WritePlan* plan) {
    int alt = plan->voiceAlt != 0;
    if (plan->voiceSetC != 0) {
        return alt ? p->voice7 : p->voice8;
    }
    if (plan->voiceSetB != 0) {
        return alt ? p->voice6 : p->voice5;
    }
    if (plan->provinceMode != 0) {
        return alt ? p->voice4 : p->voice3;
    }
    return alt ? p->voice2 : p->voice1;
}

Chosen ChooseGps(const UpdatePackage* p, const WritePlan* plan) {
    if (plan->gpsSetC != 0) {
        if (plan->provinceMode != 0) {
            const ProvinceSection& d = p->provinceData;
            return {d.block, d.block != nullptr ? d.blockSize : 0, d.blockScrambled};
        }
        return FromSection(p->gps3);
    }
    if (plan->gpsSetB != 0) {
        return FromSection(p->gps2);
    }
    if (plan->provinceMode != 0) {
        // Nothing ever fills the fixed-record province block.
        const FixedProvinceSection& f = p->provinceFixed;
        return {f.block, f.block != nullptr ? f.blockSize : 0, f.blockScrambled};
    }
    return FromSection(p->gps1);
}

// An erase of the check: 1 when it is done (or skipped before anything was
// sent), 0 when it failed; *differs = 1 when it failed its read-back.
int CheckErase(MachineContext* context, const WritePlan* plan, uint32_t address, uint32_t length,
               const char* step, int* differs) {
    int32_t erased = FlashUpdate_erase(context, address, length, kCheck, step, plan->verify);
    if (erased == FLASH_ERASE_DIFFERS) {
        *differs = 1;
    }
    return erased == FLASH_ERASE_DONE || erased == FLASH_ERASE_SKIPPED;
}

// Dry run: whether the device's MainSetting already is the one the check
// would write, for what decides where the device finds its program and data
// (board, program version, options, layout). The device keeps other fields
// (its version counter, the lowest tool version) itself.
int SameMainSetting(MachineContext* context, const MainSetting& planned, uint32_t home) {
    const MainSetting& device = context->mainSetting;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&planned);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&device);
    const struct {
        uint32_t from, to;
    } ranges[] = {
        {offsetof(MainSetting, boardId), offsetof(MainSetting, unused12)},
        {offsetof(MainSetting, hasUpdateTool), offsetof(MainSetting, dataModeFlag) + 1},
        {offsetof(MainSetting, serverAddr), offsetof(MainSetting, oledSize) + 4},
        {offsetof(MainSetting, magic), offsetof(MainSetting, magic) + 4},
    };
    for (const auto& r : ranges) {
        for (uint32_t i = r.from; i < r.to; ++i) {
            if (a[i] != b[i]) {
                // The block follows its 4-byte checksum in the page.
                KV_Machine_noteFailure(context, "the main setting differs", home + 4 + i, 0);
                return 0;
            }
        }
    }
    return 1;
}

} // namespace

int32_t KV_Machine_checkDeviceRead(const MachineContext* context) {
    return context != nullptr && context->infoResult == INFO_READ_OK ? PLAN_OK : PLAN_DEVICE_UNREAD;
}

int32_t KV_Machine_checkParamAndMainSetting(MachineContext* context, WritePlan* plan,
                                            const UpdatePackage* package) {
    if (context == nullptr || plan == nullptr || package == nullptr) {
        return PLAN_NO_PROGRAM;
    }
    ResetResults(plan);
    // Nothing is planned from what was not read: a device whose boot
    // version, flash size or pages did not come, or whose client was refused.
    if (KV_Machine_checkDeviceRead(context) != PLAN_OK) {
        if (context->failure.step[0] == '\0') {
            KV_Machine_noteFailure(context,
                                   context->infoResult == INFO_READ_REFUSED
                                       ? "the device's client was refused"
                                       : "the device information was not read",
                                   0, 0);
        }
        return PLAN_DEVICE_UNREAD;
    }
    KV_Machine_clearFailure(context);

    // 1. Start from the device as last read.
    const MainSetting& current = context->mainSetting;
    plan->dataModeFlag = Flag(current.dataModeFlag);
    plan->voiceAlt = Flag(current.voiceAlt);
    plan->voiceSetB = Flag(current.voiceSetB);
    plan->gpsSetB = Flag(current.gpsSetB);
    plan->layout502 = Flag(static_cast<uint32_t>(context->layout502));
    MainSetting image = current;
    StoreLe32(image.magic, PARAM_MAGIC);
    StoreLe32(image.flashSize, context->flashSize);
    ExtSetting extension;
    std::memset(&extension, 0, sizeof(extension));
    uint32_t serverSize = LoadLe32(current.serverSize);
    uint32_t trackSize = LoadLe32(current.trackSize);
    int fixed = context->settingsDefaulted != 0;
    int programChanged = 0;
    int dataChanged = 0;

    // 2. Boot loader: a full update always carries one.
    if (plan->writeBoot != 0) {
        plan->bootData = package->boot.data;
        plan->bootSize = package->boot.data != nullptr ? package->boot.size : 0;
        plan->bootScrambled = package->boot.scrambled;
    }
    if (plan->bootSize == 0) {
        return PLAN_NO_BOOT;
    }

    // 3. The program for the board, and what its options ask for.
    if (plan->writeProgram != 0) {
        uint32_t board = plan->boardOverride != 0 ? plan->boardOverride : LoadLe32(current.boardId);
        const ProgramEntry* entry = KV_Machine_findProgramEntry(package, board);
        if (entry == nullptr) {
            plan->writeProgram = 0;
            plan->writeBoot = 0;
            plan->resetSettings = 0;
        } else {
            const uint32_t* o = entry->options;
            fixed = KV_Machine_isFixedLayoutProgram(entry);
            plan->voiceAlt = Flag(o[PROGRAM_OPTION_VOICE_ALT]);
            plan->layout502 = Flag(o[PROGRAM_OPTION_LAYOUT_502]);
            plan->voiceSetB = Flag(o[PROGRAM_OPTION_VOICE_SET_B]);
            plan->gpsSetB = Flag(o[PROGRAM_OPTION_GPS_SET_B]);
            plan->gpsSetC = Flag(o[PROGRAM_OPTION_GPS_SET_C]);
            plan->voiceSetC = Flag(o[PROGRAM_OPTION_VOICE_SET_C]);
            plan->dataModeFlag = Flag(o[PROGRAM_OPTION_DATA_MODE_FLAG]);
            serverSize = o[PROGRAM_OPTION_SERVER_SIZE];
            if (o[PROGRAM_OPTION_TRACK_SIZE] != trackSize) {
                trackSize = o[PROGRAM_OPTION_TRACK_SIZE];
                dataChanged = 1;
            }
            if (o[PROGRAM_OPTION_HAS_EXT_SETTING] != 0) {
                StoreLe32(extension.magic, PARAM_MAGIC);
            }
            StoreLe32(image.version, 0);
            StoreLe32(image.boardId, entry->boardId);
            StoreLe32(image.programVersion, o[PROGRAM_OPTION_PROGRAM_VERSION]);
            image.unused12 = 0;
            image.unused17 = 0;
            image.unused20 = 0;
            StoreLe32(image.minToolVersion, 0);
            if (package->updateTool.size != 0) {
                image.hasUpdateTool = 1;
            }
            image.voiceAlt = static_cast<uint8_t>(plan->voiceAlt);
            image.gpsSetB = static_cast<uint8_t>(plan->gpsSetB);
            image.voiceSetB = static_cast<uint8_t>(plan->voiceSetB);
            image.gpsSetC = static_cast<uint8_t>(plan->gpsSetC);
            image.voiceSetC = static_cast<uint8_t>(plan->voiceSetC);
            image.dataModeFlag = static_cast<uint8_t>(plan->dataModeFlag);
            plan->programData = entry->image;
            plan->programSize = entry->image != nullptr ? entry->dataSize : 0;
            plan->programScrambled = entry->imageScrambled;
            plan->writeOled = Flag(o[PROGRAM_OPTION_HAS_OLED]);
            programChanged = 1;
        }
    } else {
        plan->resetSettings = 0;
    }
    if (plan->programSize == 0) {
        return PLAN_NO_PROGRAM;
    }

    // 4.-8. The data sections the program needs.
    if (plan->writeVoice != 0) {
        SetVoice(plan, FromSection(ChooseVoice(package, plan)));
        if (plan->voiceSize == 0 || plan->voiceData == nullptr) {
            SetVoice(plan, {});
            return PLAN_NO_VOICE;
        }
        dataChanged = 1;
    }
    if (plan->writeRadarMute != 0) {
        SetRadarMute(plan, FromSection(package->radarMute));
        dataChanged = 1;
    }
    if (plan->writeGps != 0) {
        SetGps(plan, ChooseGps(package, plan));
        if (plan->gpsSize == 0 || plan->gpsData == nullptr) {
            SetGps(plan, {});
            return PLAN_NO_GPS;
        }
        dataChanged = 1;
    }
    if (plan->writeUpdateTool != 0) {
        const UpdateToolSection& t = package->updateTool;
        SetUpdateTool(plan, {t.data, t.size, t.scrambled});
        dataChanged = 1;
    }
    if (plan->writeOled != 0) {
        SetOled(plan, FromSection(package->oled));
        if (plan->oledSize == 0 || plan->oledData == nullptr) {
            SetOled(plan, {});
            return PLAN_NO_OLED;
        }
        dataChanged = 1;
    }
    // A section without data is not written, whatever size it claims.
    if (plan->radarMuteData == nullptr) {
        SetRadarMute(plan, {});
    }
    if (plan->updateToolData == nullptr) {
        SetUpdateTool(plan, {});
    }

    LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kCheck,
             "502=%d, bProgramChanged=%d, bDataChanged=%d", plan->layout502, programChanged,
             dataChanged);
    if (!programChanged && !dataChanged) {
        return PLAN_OK;
    }

    // 11. Fixed-layout programs keep their data at the fixed places and need
    // no MainSetting: both homes are erased.
    if (fixed) {
        SetUpdateTool(plan, {});
        SetOled(plan, {});
        if (!PlanLayout_fixedFits(plan, context->flashSize)) {
            return PLAN_NO_ROOM;
        }
        if (plan->dryRun == 0) {
            int differs = 0;
            if (!CheckErase(context, plan, MAIN_SETTING_ADDR_16, FLASH_SECTOR_SIZE,
                            "erase the main setting", &differs) ||
                !CheckErase(context, plan, MAIN_SETTING_ADDR_502, FLASH_SECTOR_SIZE,
                            "erase the main setting", &differs)) {
                return differs ? PLAN_VERIFY_FAILED : PLAN_ERASE_FAILED;
            }
        }
        plan->voiceAddr = FIXED_VOICE_ADDR;
        plan->radarMuteAddr = FIXED_RADAR_MUTE_ADDR;
        plan->gpsAddr = FIXED_GPS_ADDR;
        return PLAN_OK;
    }

    // 12. Lay the data region out and check that it fits.
    if (dataChanged) {
        uint32_t base = plan->layout502 != 0 ? DATA_REGION_BASE_502 : DATA_REGION_BASE_16;
        PlanLayout l = PlanLayout_layOut(base, plan->leadingSize, serverSize, trackSize, plan);
        if (l.end > context->flashSize) {
            plan->requiredEnd = PlanLayout_saturate(l.end);
            plan->gpsRoom = PlanLayout_roomFrom(l.gpsAddr, context->flashSize);
            LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kCheck,
                     "data end 0x%X beyond the flash size 0x%X, gps room 0x%X", plan->requiredEnd,
                     context->flashSize, plan->gpsRoom);
            return PLAN_NO_ROOM;
        }
        PlanLayout_store(l, &image);
        if (l.updateToolLen > 0) {
            image.hasUpdateTool = 1;
        }
    }

    // 13. The new MainSetting at the program's home; the other home goes.
    uint32_t home = MainSetting_address(plan->layout502);
    if (plan->dryRun != 0) {
        if (!SameMainSetting(context, image, home)) {
            return PLAN_VERIFY_FAILED;
        }
    } else {
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kCheck, "write main setting[0x%X]", home);
        int differs = 0;
        if (!CheckErase(context, plan, MainSetting_address(plan->layout502 == 0), FLASH_SECTOR_SIZE,
                        "erase the other main setting", &differs)) {
            return differs ? PLAN_VERIFY_FAILED : PLAN_ERASE_FAILED;
        }
        if (!KV_Machine_writeMainSetting(&image, &extension, context, plan->layout502)) {
            KV_Machine_noteFailure(context, "write the main setting", home, 0);
            return PLAN_SETTINGS_FAILED;
        }
        if (plan->verify != 0) {
            SettingsPages pages;
            SettingsPages_build(&pages, &image, &extension, &context->reservedPage);
            if (!FlashUpdate_readBack(context, "write the main setting", home, pages.bytes,
                                      SETTINGS_PAGES_SIZE, 0, 0)) {
                return PLAN_VERIFY_FAILED;
            }
        }

        // 14.-15. Server and track areas start empty. An area of no whole
        // sectors is refused before anything is sent, and stays as it is.
        const struct {
            const char* name;
            const char* step;
            const uint8_t* address;
            const uint8_t* size;
        } emptyAreas[] = {
            {"server", "erase the server area", image.serverAddr, image.serverSize},
            {"track", "erase the track area", image.trackAddr, image.trackSize},
        };
        for (const auto& area : emptyAreas) {
            uint32_t address = LoadLe32(area.address);
            uint32_t length = LoadLe32(area.size);
            if (length == 0) {
                continue;
            }
            LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kCheck, "reset %s data[0x%X][0x%X]",
                     area.name, address, length);
            if (address % FLASH_SECTOR_SIZE == 0 &&
                !CheckErase(context, plan, address, length, area.step, &differs)) {
                return differs ? PLAN_VERIFY_FAILED : PLAN_ERASE_FAILED;
            }
        }
    }

    // 16. The sections go where the MainSetting says.
    plan->voiceAddr = LoadLe32(image.voiceAddr);
    plan->radarMuteAddr = LoadLe32(image.radarMuteAddr);
    plan->updateToolAddr = LoadLe32(image.updateToolAddr);
    plan->oledAddr = LoadLe32(image.oledAddr);
    plan->gpsAddr = LoadLe32(image.gpsAddr);
    return PLAN_OK;
}
