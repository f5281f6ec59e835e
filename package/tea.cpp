/*
 * Runs the TEA block cipher over single blocks and whole buffers. Both buffer functions share one
 * walker, which loads each 8 bytes as two big-endian words, hands them to the block function it
 * was given and stores the result back. Blocks do not depend on one another.
 */
#include "package/tea.h"

#include "core/le.h"
#include "package/format_keys.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecipherStartSum = 0xC6EF3720u; // 32 * kDelta modulo 2^32

using BlockFunction = void (*)(uint32_t words[2]);

void ApplyToBuffer(uint8_t* buffer, uint32_t length, BlockFunction function) {
    if (buffer == nullptr) {
        return;
    }
    // For length 13, whole is 8: one full block, then bytes 8 to 12 go through the padded block.
    uint32_t whole = length - length % 8;
    for (uint32_t i = 0; i < whole; i += 8) {
        uint32_t words[2] = {LoadBe32(buffer + i), LoadBe32(buffer + i + 4)};
        function(words);
        StoreBe32(buffer + i, words[0]);
        StoreBe32(buffer + i + 4, words[1]);
    }
    if (whole == length) {
        return;
    }
    // The tail goes through a zero-padded block; only its own bytes are written back.
    uint8_t block[8] = {};
    for (uint32_t k = whole; k < length; ++k) {
        block[k - whole] = buffer[k];
    }
    uint32_t words[2] = {LoadBe32(block), LoadBe32(block + 4)};
    function(words);
    StoreBe32(block, words[0]);
    StoreBe32(block + 4, words[1]);
    for (uint32_t k = whole; k < length; ++k) {
        buffer[k] = block[k - whole];
    }
}

} // namespace

void TeaDecipherBlock(uint32_t words[2]) {
    uint32_t v0 = words[0];
    uint32_t v1 = words[1];
    uint32_t sum = kDecipherStartSum;
    for (int round = 0; round < 32; ++round) {
        // Enciphering changes v0 first and then v1 from the new v0, so v1 must be undone first,
        // while v0 still holds the value it was mixed with.
        v1 -= ((v0 << 4) + kTeaKey[2]) ^ (v0 + sum) ^ ((v0 >> 5) + kTeaKey[3]);
        v0 -= ((v1 << 4) + kTeaKey[0]) ^ (v1 + sum) ^ ((v1 >> 5) + kTeaKey[1]);
        sum -= kDelta;
    }
    words[0] = v0;
    words[1] = v1;
}

void TeaEncipherBlock(uint32_t words[2]) {
    uint32_t v0 = words[0];
    uint32_t v1 = words[1];
    uint32_t sum = 0;
    for (int round = 0; round < 32; ++round) {
        // The sum grows before its first use, so the rounds use 1 to 32 times kDelta; deciphering
        // starts at the last of these and subtracts after each round.
        sum += kDelta;
        v0 += ((v1 << 4) + kTeaKey[0]) ^ (v1 + sum) ^ ((v1 >> 5) + kTeaKey[1]);
        v1 += ((v0 << 4) + kTeaKey[2]) ^ (v0 + sum) ^ ((v0 >> 5) + kTeaKey[3]);
    }
    words[0] = v0;
    words[1] = v1;
}

void TeaDecipherBuffer(uint8_t* buffer, uint32_t length) {
    ApplyToBuffer(buffer, length, TeaDecipherBlock);
}

void TeaEncipherBuffer(uint8_t* buffer, uint32_t length) {
    ApplyToBuffer(buffer, length, TeaEncipherBlock);
}
