#include "package/record_scramble.h"

#include "core/le.h"
#include "package/format_keys.h"

namespace {

inline uint32_t RotateLeft(uint32_t w, uint32_t bits) {
    bits &= 31;
    return bits == 0 ? w : (w << bits | w >> (32 - bits));
}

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

void RecordScramble(uint8_t* block) {
    uint8_t mixed[RECORD_SCRAMBLED_SIZE];
    for (int j = 0; j < RECORD_SCRAMBLED_SIZE; ++j) {
        mixed[kRecordPermutation[j]] = block[j];
    }
    for (int k = 0; k < RECORD_SCRAMBLED_SIZE; ++k) {
        block[k] = mixed[k] ^ kRecordXor[k];
    }
    StoreLe32(block, RotateRight(LoadLe32(block), kRecordRotate[0]));
    StoreLe32(block + 4, RotateRight(LoadLe32(block + 4), kRecordRotate[1]));
}
