#include "common_z85/kv_region.h"

#include <cstring>

#include "common_z85/machine_context.h"
#include "core/alloc.h"
#include "core/le.h"
#include "package/running_key.h"

namespace {

// `length` rounded up to a whole number of pages; 0 when that does not fit in
// 32 bits.
uint32_t PaddedLength(uint32_t length) {
    uint64_t padded =
        (static_cast<uint64_t>(length) + FLASH_PAGE_SIZE - 1) / FLASH_PAGE_SIZE * FLASH_PAGE_SIZE;
    return padded > UINT32_MAX ? 0 : static_cast<uint32_t>(padded);
}

} // namespace

int KV_Machine_readRegion(MachineContext* context, uint32_t address, uint8_t* destination,
                          uint32_t length, uint32_t modeFlag) {
    if (!KV_Machine_isConnected(context) || destination == nullptr || length == 0 ||
        address % FLASH_PAGE_SIZE != 0) {
        return 0;
    }
    uint32_t padded = PaddedLength(length);
    uint8_t* buffer = padded != 0 ? static_cast<uint8_t*>(CoreAlloc(padded)) : nullptr;
    if (buffer == nullptr) {
        return 0;
    }
    int ok =
        KV_Machine_readFlash(address, context->channel, buffer, padded, modeFlag) == KV_FLASH_OK;
    if (ok) {
        std::memcpy(destination, buffer, length);
    }
    CoreFree(buffer);
    return ok;
}

int KV_Machine_writeRegion(uint32_t length, MachineContext* context, uint32_t address,
                           const uint8_t* data, uint32_t scrambled, uint32_t modeFlag) {
    if (data == nullptr || length == 0 || !KV_Machine_isConnected(context) ||
        address % FLASH_PAGE_SIZE != 0) {
        return 0;
    }
    uint32_t padded = PaddedLength(length);
    if (padded == 0) {
        return 0;
    }
    // The whole pages go out from the caller's bytes; only a partial last
    // page is copied, to be padded with 0xFF.
    const uint32_t whole = length - length % FLASH_PAGE_SIZE;
    uint8_t lastPage[FLASH_PAGE_SIZE];
    const uint32_t tail = padded - whole;
    if (tail != 0) {
        std::memcpy(lastPage, data + whole, length - whole);
        std::memset(lastPage + (length - whole), 0xFF, padded - length);
    }

    // The device checks the plain form of a scrambled section: its sum is
    // taken over the stored bytes as they would unscramble, from a fresh key
    // of this call's own, without a copy.
    uint32_t checksum;
    if (scrambled != 0) {
        RunningKeyState key;
        RunningKeyStateReset(&key);
        checksum = RunningKeyStatePlainSum(&key, data, length);
    } else {
        checksum = ByteSum(data, length);
    }
    checksum += 0xFFu * (padded - length);

    int32_t result = KV_Machine_writeFlashTail(address, context->channel, data, whole,
                                               tail != 0 ? lastPage : nullptr, tail,
                                               scrambled != 0 ? length : 0, modeFlag, checksum);
    return result == KV_FLASH_OK;
}

int32_t KV_Machine_regionRange(const MachineContext* context, uint32_t address, uint32_t length) {
    if (context == nullptr) {
        return 0;
    }
    const uint64_t padded =
        (static_cast<uint64_t>(length) + FLASH_PAGE_SIZE - 1) / FLASH_PAGE_SIZE * FLASH_PAGE_SIZE;
    int32_t range = KV_Machine_checkFlashRange(context->channel, address, padded);
    return range == KV_FLASH_OUTSIDE ? range : 0;
}
