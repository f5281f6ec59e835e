/*
 * Converts the first 8 bytes of a record between stored and plain form, keeping no state.
 * Unscrambling rotates two little-endian words left, XORs the bytes with a constant and permutes
 * them; scrambling undoes these steps in reverse order.
 */
#include "package/record_scramble.h"

#include "core/le.h"
#include "package/format_keys.h"

namespace {

inline uint32_t RotateLeft(uint32_t w, uint32_t bits) {
    bits &= 31;
    // Zero is split off because shifting a 32-bit value right by 32 is undefined.
    return bits == 0 ? w : (w << bits | w >> (32 - bits));
}

// A count of 0 becomes 32 here, which RotateLeft masks back to 0.
inline uint32_t RotateRight(uint32_t w, uint32_t bits) { return RotateLeft(w, 32 - (bits & 31)); }

} // namespace

void RecordUnscramble(uint8_t* block) {
    StoreLe32(block, RotateLeft(LoadLe32(block), kRecordRotate[0]));
    StoreLe32(block + 4, RotateLeft(LoadLe32(block + 4), kRecordRotate[1]));
    uint8_t mixed[RECORD_SCRAMBLED_SIZE];
    for (int k = 0; k < RECORD_SCRAMBLED_SIZE; ++k) {
        mixed[k] = block[k] ^ kRecordXor[k];
    }
    for (int j = 0; j < RECORD_SCRAMBLED_SIZE; ++j) {
        block[j] = mixed[kRecordPermutation[j]];
    }
}

uint32_t RecordUnscrambledKeyWord(const uint8_t* block) {
    uint8_t mixed[RECORD_SCRAMBLED_SIZE];
    StoreLe32(mixed, RotateLeft(LoadLe32(block), kRecordRotate[0]));
    StoreLe32(mixed + 4, RotateLeft(LoadLe32(block + 4), kRecordRotate[1]));
    // Only the four bytes that land at positions 4-7 are needed; the
    // constants are known here, so each is one load and one XOR.
    auto plain = [&mixed](int j) -> uint32_t {
        return static_cast<uint8_t>(mixed[kRecordPermutation[j]] ^
                                    kRecordXor[kRecordPermutation[j]]);
    };
    // Plain bytes 01 02 03 04 at positions 4 to 7 give 0x01020304.
    return plain(4) << 24 | plain(5) << 16 | plain(6) << 8 | plain(7);
}

void RecordScramble(uint8_t* block) {
    uint8_t mixed[RECORD_SCRAMBLED_SIZE];
    for (int j = 0; j < RECORD_SCRAMBLED_SIZE; ++j) {
        // The table must name each position from 0 to 7 once, or a byte of mixed would stay unset.
        mixed[kRecordPermutation[j]] = block[j];
    }
    for (int k = 0; k < RECORD_SCRAMBLED_SIZE; ++k) {
        block[k] = mixed[k] ^ kRecordXor[k];
    }
    StoreLe32(block, RotateRight(LoadLe32(block), kRecordRotate[0]));
    StoreLe32(block + 4, RotateRight(LoadLe32(block + 4), kRecordRotate[1]));
}
