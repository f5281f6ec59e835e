// Writing a checked plan: data sections, program, boot loader, then the
// settings reset and the client page, with one progress bar over it all.
#include "common_z85/flash_update_internal.h"
#include "common_z85/kv_flash_update.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/kv_region.h"
#include "common_z85/progress.h"
#include "core/log.h"

namespace {

const char kWrite[] = "KV_Machine_write";

uint64_t RoundPage(uint32_t size) {
    return (static_cast<uint64_t>(size) + FLASH_PAGE_SIZE - 1) / FLASH_PAGE_SIZE * FLASH_PAGE_SIZE;
}

// What moves over the link for the sections, program and boot: each rounded
// to whole pages. The descriptor page and the client page are not counted.
uint32_t ProgressTotal(const WritePlan* plan) {
    uint64_t total = RoundPage(plan->bootSize) + RoundPage(plan->programSize) +
                     RoundPage(plan->voiceSize) + RoundPage(plan->radarMuteSize) +
                     RoundPage(plan->updateToolSize) + RoundPage(plan->gpsSize) +
                     RoundPage(plan->oledSize);
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

struct SectionWrite {
    const char* logFormat;
    uint32_t address;
    const uint8_t* data;
    uint32_t size;
    int32_t scrambled;
    uint32_t modeFlag;
    int32_t failure;
};

int Connected(const MachineContext* context) {
    return context->channel != nullptr && context->channel->link != nullptr;
}

} // namespace

int32_t KV_Machine_write(MachineContext* context, const WritePlan* plan,
                         const UpdatePackage* package) {
    if (context == nullptr || plan == nullptr || package == nullptr) {
        return FLASH_WRITE_BAD_ARGUMENT;
    }
    context->progressMode = PROGRESS_MODE_FULL;
    context->statusText[0] = '\0';
    KV_Machine_progressBegin(context, ProgressTotal(plan));

    const uint32_t dataMode = plan->dataModeFlag == 0 ? 1 : 0;
    const SectionWrite sections[] = {
        {"write gps data[0x%X][0x%X]", plan->gpsAddr, plan->gpsData, plan->gpsSize,
         plan->gpsScrambled, dataMode, FLASH_WRITE_GPS_FAILED},
        {"write voice data[0x%X][0x%X]", plan->voiceAddr, plan->voiceData, plan->voiceSize,
         plan->voiceScrambled, dataMode, FLASH_WRITE_VOICE_FAILED},
        {"write radar mute data[0x%X][0x%X]", plan->radarMuteAddr, plan->radarMuteData,
         plan->radarMuteSize, plan->radarMuteScrambled, dataMode, FLASH_WRITE_RADAR_MUTE_FAILED},
        {"write update tool data[0x%X][0x%X]", plan->updateToolAddr, plan->updateToolData,
         plan->updateToolSize, plan->updateToolScrambled, 0, FLASH_WRITE_TOOL_FAILED},
        {"write oled data data[0x%X][0x%X]", plan->oledAddr, plan->oledData, plan->oledSize,
         plan->oledScrambled, dataMode, FLASH_WRITE_TOOL_FAILED},
    };
    for (const SectionWrite& s : sections) {
        if (s.size == 0) {
            continue;
        }
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWrite, s.logFormat, s.address, s.size);
        if (!KV_Machine_writeRegion(s.size, context, s.address, s.data,
                                    static_cast<uint32_t>(s.scrambled), s.modeFlag)) {
            return s.failure;
        }
    }

    // The program the check planned for (the board it looked up), so that the
    // MainSetting just written and the program always belong together.
    if (plan->writeProgram != 0 &&
        !FlashUpdate_writeProgramImage(context, plan->programData, plan->programSize,
                                       plan->programScrambled)) {
        return FLASH_WRITE_PROGRAM_FAILED;
    }
    if (plan->writeBoot != 0 && !KV_Machine_writeBoot(package, context)) {
        return FLASH_WRITE_BOOT_FAILED;
    }

    if (plan->resetSettings != 0) {
        uint32_t address = ParamPageAddress(plan->layout502);
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWrite, "reset setting data[0x%X][0x%X]",
                 address, static_cast<uint32_t>(FLASH_SECTOR_SIZE));
        FlashUpdate_erase(context, address, FLASH_SECTOR_SIZE, kWrite);
    }
    if (plan->writeClientId != 0) {
        uint32_t address = ClientPageAddress(plan->layout502);
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWrite, "write client id data[0x%X][0x%X]",
                 address, static_cast<uint32_t>(FLASH_SECTOR_SIZE));
        FlashUpdate_erase(context, address, FLASH_SECTOR_SIZE, kWrite);
        if (!KV_Machine_writeRegion(sizeof(package->label), context, address, package->label, 0,
                                    0)) {
            LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, kWrite, "client id write failed");
        }
    }

    KV_Machine_progressEnd(context);
    KV_Machine_readInfo(context);
    if (Connected(context)) {
        KV_Machine_finish(context->channel);
    }
    return FLASH_WRITE_OK;
}
