/*
 * Exercises the in-place scrambling of 8-byte blocks: fixed block pairs, round trips in both
 * orders, the shortcut that yields the key word alone, and the effect of single flipped bits.
 * Blocks are handled independently, with no state carried from one to the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "package/record_scramble.h"
#include "tests/package/package_fixtures.h"

namespace {

// Pins the record-scramble constants: packages made with other values would
// sort wrongly on the device.
TEST(RecordScramble, KnownBlocks) {
    const struct {
        uint8_t stored[8];
        uint8_t plain[8];
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0x96, 0x51, 0x7B, 0x3C, 0xE9, 0x2D, 0xA7, 0x08}},
        {{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
         {0x1C, 0x73, 0xF0, 0x5E, 0xAB, 0x27, 0xA5, 0x03}},
    };
    for (const auto& c : cases) {
        uint8_t b[8];
        std::memcpy(b, c.stored, 8);
        RecordUnscramble(b);
        EXPECT_EQ(0, std::memcmp(b, c.plain, 8));
        RecordScramble(b);
        EXPECT_EQ(0, std::memcmp(b, c.stored, 8));
    }
}

TEST(RecordScramble, ScrambleIsTheExactInverseBothWays) {
    std::vector<uint8_t> data = Pattern(8 * 500, 77);
    for (size_t i = 0; i < data.size(); i += 8) {
        uint8_t b[8];
        std::memcpy(b, &data[i], 8);
        // Both orders are tried because a round trip in one order alone would not check the other.
        // The first check leaves b equal to the data, so the second trip starts from the same
        // block.
        RecordScramble(b);
        RecordUnscramble(b);
        ASSERT_EQ(0, std::memcmp(b, &data[i], 8)) << i;
        RecordUnscramble(b);
        RecordScramble(b);
        ASSERT_EQ(0, std::memcmp(b, &data[i], 8)) << i;
    }
}

// The key word read alone is bytes 4-7 of the whole unscramble, big-endian.
TEST(RecordScramble, KeyWordIsTheSecondHalfOfTheUnscrambledBlock) {
    std::vector<uint8_t> data = Pattern(8 * 1000, 5);
    for (size_t i = 0; i < data.size(); i += 8) {
        uint8_t b[8];
        std::memcpy(b, &data[i], 8);
        RecordUnscramble(b);
        // For the plain block 1C 73 F0 5E AB 27 A5 03 this gives 0xAB27A503. The cast keeps a top
        // byte of 0x80 or more from being shifted into the sign bit of an int.
        uint32_t want = static_cast<uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
        ASSERT_EQ(RecordUnscrambledKeyWord(&data[i]), want) << i;
    }
}

// Every input bit reaches the output: one flipped bit changes the result.
TEST(RecordScramble, NoBitIsLost) {
    uint8_t base[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t plainBase[8];
    std::memcpy(plainBase, base, 8);
    RecordUnscramble(plainBase);
    for (int bit = 0; bit < 64; ++bit) {
        uint8_t b[8];
        std::memcpy(b, base, 8);
        // Bit 13, for example, is bit 5 of byte 1: the mask is 0x20 and the byte goes from 2 to
        // 0x22.
        b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        RecordUnscramble(b);
        EXPECT_NE(0, std::memcmp(b, plainBase, 8)) << bit;
    }
}

} // namespace
