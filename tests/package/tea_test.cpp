/*
 * Compares the project's TEA routines with a plain reference that uses the same key, first on
 * single blocks of two words, then on byte buffers. The buffer tests fix the byte order, the
 * handling of an incomplete last block and the cases that must do nothing, and end with a round
 * trip over whole blocks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/le.h"
#include "package/format_keys.h"
#include "package/tea.h"
#include "tests/package/package_fixtures.h"

namespace {

// Textbook TEA decryption, written out independently for comparison.
void ReferenceDecipher(uint32_t* v, const uint32_t* k) {
    // Decryption starts from the sum that 32 encryption rounds end with, 0xC6EF3720 after unsigned
    // wrap-around, and steps it back to zero.
    uint32_t v0 = v[0], v1 = v[1], sum = 0x9E3779B9u * 32;
    for (int i = 0; i < 32; ++i) {
        // v1 has to be undone before v0, the reverse of encryption, since each half was mixed with
        // the value the other had at that point.
        v1 -= ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
        v0 -= ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        sum -= 0x9E3779B9u;
    }
    v[0] = v0;
    v[1] = v1;
}

TEST(Tea, BlockDecipherIsStandardTeaWithTheFormatKey) {
    for (uint32_t seed = 0; seed < 20; ++seed) {
        std::vector<uint8_t> b = Pattern(8, seed);
        // The block functions take words, so the byte order used to load them does not matter here
        // as long as the final comparison loads them the same way.
        uint32_t mine[2] = {LoadLe32(b.data()), LoadLe32(b.data() + 4)};
        uint32_t ref[2] = {mine[0], mine[1]};
        TeaDecipherBlock(mine);
        ReferenceDecipher(ref, kTeaKey);
        EXPECT_EQ(mine[0], ref[0]);
        EXPECT_EQ(mine[1], ref[1]);
        TeaEncipherBlock(mine);
        EXPECT_EQ(mine[0], LoadLe32(b.data()));
        EXPECT_EQ(mine[1], LoadLe32(b.data() + 4));
    }
}

TEST(Tea, BufferWorksInBigEndianBlocks) {
    std::vector<uint8_t> buf = Pattern(16, 3);
    std::vector<uint8_t> want = buf;
    for (int i = 0; i < 16; i += 8) {
        uint32_t w[2] = {LoadBe32(&want[i]), LoadBe32(&want[i + 4])};
        ReferenceDecipher(w, kTeaKey);
        StoreBe32(&want[i], w[0]);
        StoreBe32(&want[i + 4], w[1]);
    }
    TeaDecipherBuffer(buf.data(), 16);
    EXPECT_EQ(buf, want);
}

TEST(Tea, TailIsDecipheredZeroPaddedAndOnlyItsBytesChange) {
    std::vector<uint8_t> buf = Pattern(5, 4);
    buf.resize(8, 0xEE); // bytes past the length must stay
    // A 5-byte tail is deciphered as a block with three zero bytes added, and just the first 5
    // result bytes are written back.
    uint8_t padded[8] = {buf[0], buf[1], buf[2], buf[3], buf[4], 0, 0, 0};
    uint32_t w[2] = {LoadBe32(padded), LoadBe32(padded + 4)};
    ReferenceDecipher(w, kTeaKey);
    StoreBe32(padded, w[0]);
    StoreBe32(padded + 4, w[1]);
    TeaDecipherBuffer(buf.data(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(buf[i], padded[i]);
    }
    EXPECT_EQ(buf[5], 0xEE);
    EXPECT_EQ(buf[7], 0xEE);
}

TEST(Tea, LengthZeroAndNullDoNothing) {
    uint8_t b[4] = {1, 2, 3, 4};
    TeaDecipherBuffer(b, 0);
    EXPECT_EQ(b[0], 1);
    // There is nothing to compare: the test passes if the call returns without touching the null
    // pointer.
    TeaDecipherBuffer(nullptr, 8);
}

TEST(Tea, WholeBlocksComeBackThroughEncipherAndDecipher) {
    // 4096 is a multiple of 8. A shorter last block would lose part of its result and could not be
    // expected to come back.
    std::vector<uint8_t> plain = Pattern(4096, 5);
    std::vector<uint8_t> b = plain;
    TeaEncipherBuffer(b.data(), 4096);
    EXPECT_NE(b, plain);
    TeaDecipherBuffer(b.data(), 4096);
    EXPECT_EQ(b, plain);
}

} // namespace
