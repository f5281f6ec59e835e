/*
 * Compares flash with the bytes a write should have left there, piece by piece, stopping at the
 * first mismatch or failed read. Two heap buffers hold the piece read and the piece expected. One
 * running key is carried through the pieces, so they have to be taken in ascending order without
 * gaps.
 */
#include "common_z85/kv_verify.h"

#include <cstring>

#include "common_z85/kv_region.h"
#include "common_z85/report_channel.h"
#include "core/alloc.h"
#include "package/running_key.h"

namespace {

// Pieces of a read-back: a multiple of 256 (a read's unit) and of 4 (the
// running key's group), large enough to keep the command count low.
constexpr uint32_t kPiece = 64 * 1024;

} // namespace

int32_t KV_Machine_compareRegion(MachineContext* context, uint32_t address, const uint8_t* data,
                                 uint32_t length, int32_t scrambled, uint32_t modeFlag,
                                 uint32_t* firstDifference) {
    *firstDifference = address;
    // The sum is 64 bits wide so that rounding up a length near 4 GiB cannot wrap to a small
    // number.
    uint64_t padded =
        (static_cast<uint64_t>(length) + FLASH_PAGE_SIZE - 1) / FLASH_PAGE_SIZE * FLASH_PAGE_SIZE;
    if (padded == 0) {
        return REGION_SAME;
    }
    uint8_t* got = static_cast<uint8_t*>(CoreAlloc(kPiece));
    uint8_t* want = static_cast<uint8_t*>(CoreAlloc(kPiece));
    if (got == nullptr || want == nullptr) {
        CoreFree(got);
        CoreFree(want);
        return REGION_READ_FAILED;
    }
    RunningKeyState key;
    RunningKeyStateReset(&key);
    int32_t result = REGION_SAME;
    for (uint64_t done = 0; done < padded; done += kPiece) {
        uint32_t n = padded - done < kPiece ? static_cast<uint32_t>(padded - done) : kPiece;
        uint32_t at = address + static_cast<uint32_t>(done);
        if (!KV_Machine_readRegion(context, at, got, n, modeFlag)) {
            *firstDifference = at;
            result = REGION_READ_FAILED;
            break;
        }
        // What the write left there: the data (plain), then the 0xFF fill.
        std::memset(want, 0xFF, n);
        if (data != nullptr && done < length) {
            // For a length of 70000, padded to 70144, the second piece is 4608 bytes: 4464 of
            // data, then 144 left at 0xFF.
            uint32_t real = length - done < n ? static_cast<uint32_t>(length - done) : n;
            std::memcpy(want, data + done, real);
            if (scrambled != 0) {
                // Works on the copy in `want`, so the caller's data stays scrambled.
                RunningKeyStateUnscramble(&key, want, real);
            }
        }
        if (std::memcmp(got, want, n) != 0) {
            uint32_t i = 0;
            // Needs no bound: memcmp has just found a difference within these `n` bytes.
            while (got[i] == want[i]) {
                ++i;
            }
            *firstDifference = at + i;
            result = REGION_DIFFERS;
            break;
        }
    }
    CoreFree(got);
    CoreFree(want);
    return result;
}
