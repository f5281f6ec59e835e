// Erases, section writes and read-backs of the flash update, each noting the
// step at which it failed.
#include "common_z85/device_failure.h"
#include "common_z85/flash_update_internal.h"
#include "common_z85/kv_region.h"
#include "common_z85/kv_verify.h"
#include "common_z85/report_channel.h"
#include "core/log.h"
#include "core/strings.h"

// The outcome follows how far the erase got: refused before sending, failed on the device, or read
// back wrong. Each stage returns at once, so a failed erase is never read back.
int32_t FlashUpdate_erase(MachineContext* context, uint32_t address, uint32_t length,
                          const char* function, const char* step, int32_t verify) {
    int32_t result =
        KV_Machine_eraseFlash(address, length, context != nullptr ? context->channel : nullptr);
    // Of the erase's results only these two are logged without a noted failure; the caller tells
    // them apart by the skipped code.
    if (result == KV_FLASH_BAD_ADDRESS || result == KV_FLASH_BAD_LENGTH) {
        // Nothing went to the device: the area is left as it is.
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, function, "erase[0x%X][0x%X] refused (%d)",
                 address, length, result);
        return FLASH_ERASE_SKIPPED;
    }
    if (result != KV_FLASH_OK) {
        KV_Machine_noteFailure(context, step, address, result);
        return FLASH_ERASE_FAILED;
    }
    // Null data with a real length asks for erased flash instead of given bytes. A read that fails
    // ends here as well, since the read-back returns 0 for both.
    if (verify != 0 && !FlashUpdate_readBack(context, step, address, nullptr, length, 0, 0)) {
        return FLASH_ERASE_DIFFERS;
    }
    return FLASH_ERASE_DONE;
}

int FlashUpdate_readBack(MachineContext* context, const char* step, uint32_t address,
                         const uint8_t* data, uint32_t length, int32_t scrambled,
                         uint32_t modeFlag) {
    // A missing context counts as a failed read-back, with nothing noted.
    if (context == nullptr) {
        return 0;
    }
    uint32_t at = address;
    // The reads of a read-back are not part of the update's progress.
    int32_t mode = context->progressMode;
    context->progressMode = 0;
    int32_t compared =
        KV_Machine_compareRegion(context, address, data, length, scrambled, modeFlag, &at);
    // The mode goes back before the result is looked at, so the failing path restores it too.
    context->progressMode = mode;
    if (compared == REGION_SAME) {
        return 1;
    }
    // A step "gps data" becomes "gps data: read-back differs".
    char text[DEVICE_FAILURE_STEP_SIZE];
    FormatBounded(text, sizeof text, "%s: read-back %s", step,
                  compared == REGION_DIFFERS ? "differs" : "failed");
    KV_Machine_noteFailure(context, text, at, 0);
    return 0;
}

int FlashUpdate_writeSection(MachineContext* context, const char* step, uint32_t address,
                             const uint8_t* data, uint32_t length, int32_t scrambled,
                             uint32_t modeFlag, int32_t verify, int* readBackFailed) {
    *readBackFailed = 0;
    if (!KV_Machine_writeRegion(length, context, address, data, static_cast<uint32_t>(scrambled),
                                modeFlag)) {
        // The write is only tested for zero here, so the noted code comes from the range check of
        // the same area.
        KV_Machine_noteFailure(context, step, address,
                               KV_Machine_regionRange(context, address, length));
        return 0;
    }
    // The read-back gets the same scrambling and mode flag as the write. It notes its own failure,
    // so only the flag is set here.
    if (verify != 0 &&
        !FlashUpdate_readBack(context, step, address, data, length, scrambled, modeFlag)) {
        *readBackFailed = 1;
        return 0;
    }
    return 1;
}
