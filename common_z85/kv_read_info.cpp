#include <cstring>

#include "common_z85/device_failure.h"
#include "common_z85/kv_info.h"
#include "common_z85/kv_protocol.h"
#include "common_z85/kv_region.h"
#include "common_z85/param_page.h"
#include "common_z85/settings_blocks.h"
#include "core/le.h"

namespace {

constexpr uint32_t ERASED_WORD = 0xFFFFFFFFu;

int BoardIsZero(const MachineContext* context) {
    const uint8_t* board = context->mainSetting.boardId;
    return board[0] == 0 && board[1] == 0 && board[2] == 0 && board[3] == 0;
}

// A page read of the information read: a transfer that fails ends the read
// (its step noted), while content that is merely invalid (an erased page, a
// block without its tag) is the caller's business.
int ReadPage(MachineContext* context, uint32_t address, uint8_t* page, uint32_t modeFlag,
             const char* step) {
    if (KV_Machine_readRegion(context, address, page, SETTINGS_PAGE_SIZE, modeFlag)) {
        return 1;
    }
    KV_Machine_noteFailure(context, step, address, 0);
    return 0;
}

// Reads the page at `address` into `page`; `*taken` = 1 when it holds a valid
// MainSetting, which then becomes the context's. 0 when the read failed.
int TakeMainSetting(MachineContext* context, uint32_t address, int* taken) {
    uint8_t page[SETTINGS_PAGE_SIZE];
    *taken = 0;
    if (!ReadPage(context, address, page, 0, "read the main setting page")) {
        return 0;
    }
    *taken = MainSetting_fromPage(page, &context->mainSetting);
    return 1;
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

// The build time in the first page of a data section, or a cleared stamp. A
// section whose first page does not lie in the flash (a MainSetting that
// describes a larger flash) has no stamp; nothing is asked of the device for
// it. 0 when the read failed.
int ReadStamp(MachineContext* context, uint32_t address, uint32_t size, uint32_t wordOffset,
              CalendarTime* stamp, const char* step) {
    std::memset(stamp, 0, sizeof(*stamp));
    if (size == 0 || static_cast<uint64_t>(address) + SETTINGS_PAGE_SIZE > context->flashSize ||
        address % SETTINGS_PAGE_SIZE != 0) {
        return 1;
    }
    uint8_t page[SETTINGS_PAGE_SIZE];
    uint32_t modeFlag = context->mainSetting.dataModeFlag == 0 ? 1 : 0;
    if (!ReadPage(context, address, page, modeFlag, step)) {
        return 0;
    }
    // An erased word is no build time: taken as one it would date the data
    // in 2106 and make every package look older than the device's data.
    if (LoadLe32(page + wordOffset) != ERASED_WORD) {
        EpochToCalendar(LoadLe32(page + wordOffset), stamp);
    }
    return 1;
}

// Ends a failed information read.
int Failed(MachineContext* context, int32_t result) {
    context->infoResult = result;
    return 0;
}

} // namespace

int KV_Machine_readInfo(MachineContext* context) {
    if (!KV_Machine_isConnected(context)) {
        if (context != nullptr) {
            context->infoResult = INFO_READ_NOT_CONNECTED;
        }
        return 0;
    }
    ReportChannel* channel = context->channel;
    KV_Machine_clearFailure(context);
    context->infoResult = INFO_READ_NONE;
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
    std::memset(&context->mainSetting, 0, sizeof(context->mainSetting));
    std::memset(&context->extSetting, 0, sizeof(context->extSetting));
    // Only written back: what an earlier device held must never reach this one.
    std::memset(context->reservedPage.bytes, 0xFF, sizeof(context->reservedPage.bytes));
    std::memset(context->clientPage.bytes, 0xFF, sizeof(context->clientPage.bytes));
    context->paramVersion = PARAM_LAYOUT_NONE;

    // The boot version decides the status check and whether the flash size
    // may be asked; without either the device's flash cannot be planned, so
    // a failed query ends the read (the device is then never written).
    context->bootVersion = 0;
    context->flashSize = DEFAULT_FLASH_SIZE;
    channel->flashSize = 0;
    uint32_t bootVersion = 0;
    if (!KV_Machine_queryBootVersion(channel, &bootVersion)) {
        KV_Machine_noteFailure(context, "query the boot version", 0, 0);
        return Failed(context, INFO_READ_NO_ANSWER);
    }
    context->bootVersion = bootVersion;
    channel->bootVersion = bootVersion;
    if (bootVersion >= FLASH_SIZE_QUERY_BOOT_VERSION) {
        uint32_t size = 0;
        // A flash of no bytes is no answer either.
        if (!KV_Machine_queryFlashSize(channel, &size) || size == 0) {
            KV_Machine_noteFailure(context, "query the flash size", 0, 0);
            return Failed(context, INFO_READ_NO_ANSWER);
        }
        context->flashSize = size;
    }
    // From now on nothing is erased or written beyond the flash the device
    // reported, whatever its pages say.
    channel->flashSize = context->flashSize;

    uint32_t clientBase = CLIENT_PAGE_ADDR_16;
    uint32_t extensionAddr = 0;
    int taken = 0;
    if (!TakeMainSetting(context, MAIN_SETTING_ADDR_502, &taken)) {
        return Failed(context, INFO_READ_NO_ANSWER);
    }
    if (taken) {
        if (!ReadPage(context, RESERVED_PAGE_ADDR_502, context->reservedPage.bytes, 0,
                      "read the reserved page")) {
            return Failed(context, INFO_READ_NO_ANSWER);
        }
        extensionAddr = EXT_SETTING_ADDR_502;
        clientBase = CLIENT_PAGE_ADDR_502;
        context->layout502 = 1;
    }
    if (BoardIsZero(context)) {
        if (!TakeMainSetting(context, MAIN_SETTING_ADDR_16, &taken)) {
            return Failed(context, INFO_READ_NO_ANSWER);
        }
        if (taken) {
            if (!ReadPage(context, RESERVED_PAGE_ADDR_16, context->reservedPage.bytes, 0,
                          "read the reserved page")) {
                return Failed(context, INFO_READ_NO_ANSWER);
            }
            extensionAddr = EXT_SETTING_ADDR_16;
            clientBase = CLIENT_PAGE_ADDR_16;
        }
    }
    if (BoardIsZero(context)) {
        context->settingsDefaulted = 1;
    }
    DataSectionPlaces places;
    KV_Machine_dataSections(context, &places);

    if (extensionAddr != 0) {
        uint8_t page[SETTINGS_PAGE_SIZE];
        if (!ReadPage(context, extensionAddr, page, 0, "read the extension page")) {
            return Failed(context, INFO_READ_NO_ANSWER);
        }
        ExtSetting_fromPage(page, &context->extSetting);
    }

    if (!ReadPage(context, ParamPage_address(context->layout502), context->paramPage.bytes, 0,
                  "read the settings page")) {
        return Failed(context, INFO_READ_NO_ANSWER);
    }
    context->paramVersion = ParamPage_detectLayout(&context->paramPage);
    if (!MainSetting_hasTag(&context->mainSetting)) {
        TakeIdentityFromParamPage(context);
    }

    // A client page that did not come is not an unknown client: the client
    // check is never asked about bytes the device did not send.
    if (!ReadPage(context, clientBase, context->clientPage.bytes, 0, "read the client page")) {
        std::memset(context->clientPage.bytes, 0xFF, SETTINGS_PAGE_SIZE);
        return Failed(context, INFO_READ_NO_ANSWER);
    }
    if (context->clientCheck != nullptr &&
        context->clientCheck(context->clientCheckUser, &context->clientPage) == 0) {
        KV_Machine_refuse(channel);
        return Failed(context, INFO_READ_REFUSED);
    }

    const MainSetting& m = context->mainSetting;
    if (!ReadStamp(context, places.voiceAddr, places.voiceSize, m.voiceSetC == 0 ? 4 : 0,
                   &context->voiceStamp, "read the voice data's date") ||
        !ReadStamp(context, places.radarMuteAddr, places.radarMuteSize, 0, &context->radarMuteStamp,
                   "read the radar-mute data's date") ||
        !ReadStamp(context, places.gpsAddr, places.gpsSize, 0, &context->gpsStamp,
                   "read the gps data's date") ||
        !ReadStamp(context, LoadLe32(m.oledAddr), LoadLe32(m.oledSize), 0, &context->oledStamp,
                   "read the oled data's date")) {
        return Failed(context, INFO_READ_NO_ANSWER);
    }
    context->infoResult = INFO_READ_OK;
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
