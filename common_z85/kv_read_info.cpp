#include <cstring>

#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/kv_region.h"
#include "common_z85/param_page.h"
#include "common_z85/settings_blocks.h"
#include "core/le.h"

namespace {

constexpr uint32_t ERASED_WORD = 0xFFFFFFFFu;

int Connected(const MachineContext* context) {
    return context != nullptr && context->channel != nullptr && context->channel->link != nullptr;
}

int BoardIsZero(const MachineContext* context) {
    const uint8_t* board = context->mainSetting.boardId;
    return board[0] == 0 && board[1] == 0 && board[2] == 0 && board[3] == 0;
}

// Reads the page at `address` and takes its MainSetting when it is valid.
int TakeMainSetting(MachineContext* context, uint32_t address) {
    uint8_t page[SETTINGS_PAGE_SIZE];
    return KV_Machine_readRegion(context, address, page, sizeof(page), 0) &&
           MainSetting_fromPage(page, &context->mainSetting);
}

// Without a MainSetting the identity comes from the ParamPage, where its
// layout keeps one.
void TakeIdentityFromParamPage(MachineContext* context) {
    uint8_t* board = context->mainSetting.boardId;
    uint8_t* version = context->mainSetting.programVersion;
    const uint8_t* page = context->paramPage.bytes;
    switch (context->paramVersion) {
    case 3:
    case 4:
    case 5:
        std::memcpy(board, page + PARAM_BOARD, 4);
        std::memcpy(version, page + PARAM_PROGRAM_VERSION, 4);
        break;
    case 2:
        std::memcpy(board, page + PARAM_L2_BOARD, 4);
        std::memcpy(version, page + PARAM_L2_PROGRAM_VERSION, 4);
        break;
    default:
        std::memset(board, 0, 4);
        std::memset(version, 0, 4);
        break;
    }
}

// The build time in the first page of a data section, or a cleared stamp.
void ReadStamp(MachineContext* context, uint32_t address, uint32_t size, uint32_t wordOffset,
               CalendarTime* stamp) {
    std::memset(stamp, 0, sizeof(*stamp));
    if (size == 0) {
        return;
    }
    uint8_t page[SETTINGS_PAGE_SIZE];
    uint32_t modeFlag = context->mainSetting.dataModeFlag == 0 ? 1 : 0;
    // An erased word is no build time: taken as one it would date the data
    // in 2106 and make every package look older than the device's data.
    if (KV_Machine_readRegion(context, address, page, sizeof(page), modeFlag) &&
        LoadLe32(page + wordOffset) != ERASED_WORD) {
        EpochToCalendar(LoadLe32(page + wordOffset), stamp);
    }
}

} // namespace

int KV_Machine_readInfo(MachineContext* context) {
    if (!Connected(context)) {
        return 0;
    }
    ReportChannel* channel = context->channel;
    context->progressMode = 0;
    context->statusText[0] = '\0';
    context->layout502 = 0;
    context->settingsDefaulted = 0;
    // A refused device ends the read before its stamps are read; it must not
    // show the stamps of an earlier device.
    std::memset(&context->voiceStamp, 0, sizeof(context->voiceStamp));
    std::memset(&context->radarMuteStamp, 0, sizeof(context->radarMuteStamp));
    std::memset(&context->gpsStamp, 0, sizeof(context->gpsStamp));
    std::memset(&context->oledStamp, 0, sizeof(context->oledStamp));

    context->bootVersion = KV_Machine_getBootVersion(channel);
    channel->bootVersion = context->bootVersion;
    context->flashSize = DEFAULT_FLASH_SIZE;
    if (context->bootVersion >= FLASH_SIZE_QUERY_BOOT_VERSION) {
        uint32_t size = KV_Machine_getFlashSize(channel);
        if (size != 0) {
            context->flashSize = size;
        }
    }

    std::memset(&context->mainSetting, 0, sizeof(context->mainSetting));
    std::memset(&context->extSetting, 0, sizeof(context->extSetting));
    // Only written back: what an earlier device held must never reach this one.
    std::memset(context->reservedPage.bytes, 0xFF, sizeof(context->reservedPage.bytes));
    uint32_t clientBase = CLIENT_PAGE_ADDR_16;
    uint32_t extensionAddr = 0;

    if (TakeMainSetting(context, MAIN_SETTING_ADDR_502)) {
        KV_Machine_readRegion(context, RESERVED_PAGE_ADDR_502, context->reservedPage.bytes,
                              SETTINGS_PAGE_SIZE, 0);
        extensionAddr = EXT_SETTING_ADDR_502;
        clientBase = CLIENT_PAGE_ADDR_502;
        context->layout502 = 1;
    }
    if (BoardIsZero(context) && TakeMainSetting(context, MAIN_SETTING_ADDR_16)) {
        KV_Machine_readRegion(context, RESERVED_PAGE_ADDR_16, context->reservedPage.bytes,
                              SETTINGS_PAGE_SIZE, 0);
        extensionAddr = EXT_SETTING_ADDR_16;
        clientBase = CLIENT_PAGE_ADDR_16;
    }
    if (BoardIsZero(context)) {
        context->settingsDefaulted = 1;
    }
    DataSectionPlaces places;
    KV_Machine_dataSections(context, &places);

    if (extensionAddr != 0) {
        uint8_t page[SETTINGS_PAGE_SIZE];
        if (KV_Machine_readRegion(context, extensionAddr, page, sizeof(page), 0)) {
            ExtSetting_fromPage(page, &context->extSetting);
        }
    }

    context->paramVersion = PARAM_LAYOUT_NONE;
    if (KV_Machine_readRegion(context, ParamPageAddress(context->layout502),
                              context->paramPage.bytes, SETTINGS_PAGE_SIZE, 0)) {
        context->paramVersion = ParamPage_detectLayout(&context->paramPage);
    }
    if (!MainSetting_hasTag(&context->mainSetting)) {
        TakeIdentityFromParamPage(context);
    }

    if (!KV_Machine_readRegion(context, clientBase, context->clientPage.bytes, SETTINGS_PAGE_SIZE,
                               0)) {
        std::memset(context->clientPage.bytes, 0xFF, SETTINGS_PAGE_SIZE);
    }
    if (context->clientCheck != nullptr &&
        context->clientCheck(context->clientCheckUser, &context->clientPage) == 0) {
        KV_Machine_refuse(channel);
        return 0;
    }

    const MainSetting& m = context->mainSetting;
    ReadStamp(context, places.voiceAddr, places.voiceSize, m.voiceSetC == 0 ? 4 : 0,
              &context->voiceStamp);
    ReadStamp(context, places.radarMuteAddr, places.radarMuteSize, 0, &context->radarMuteStamp);
    ReadStamp(context, places.gpsAddr, places.gpsSize, 0, &context->gpsStamp);
    ReadStamp(context, LoadLe32(m.oledAddr), LoadLe32(m.oledSize), 0, &context->oledStamp);
    return 1;
}

void KV_Machine_dataSections(const MachineContext* context, DataSectionPlaces* out) {
    if (context == nullptr || out == nullptr) {
        return;
    }
    if (context->settingsDefaulted != 0) {
        *out = {FIXED_VOICE_ADDR,      FIXED_VOICE_SIZE, FIXED_RADAR_MUTE_ADDR,
                FIXED_RADAR_MUTE_SIZE, FIXED_GPS_ADDR,   FIXED_GPS_SIZE};
        return;
    }
    const MainSetting& m = context->mainSetting;
    *out = {LoadLe32(m.voiceAddr),     LoadLe32(m.voiceSize), LoadLe32(m.radarMuteAddr),
            LoadLe32(m.radarMuteSize), LoadLe32(m.gpsAddr),   LoadLe32(m.gpsSize)};
}
