#include "common_z85/flash_update_internal.h"
#include "common_z85/report_channel.h"
#include "core/log.h"

void FlashUpdate_erase(MachineContext* context, uint32_t address, uint32_t length,
                       const char* function) {
    int32_t result =
        KV_Machine_eraseFlash(address, length, context != nullptr ? context->channel : nullptr);
    if (result != KV_FLASH_OK) {
        LogWrite(FLASH_UPDATE_LOG_SOURCE, __LINE__, function, "erase[0x%X][0x%X] failed (%d)",
                 address, length, result);
    }
}
