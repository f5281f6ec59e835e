#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/le.h"

namespace {

uint32_t PlainByteSum(const uint8_t* p, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += p[i];
    }
    return sum;
}

// Every length and start offset, bytes all 0xFF (the largest lanes) or
// random, up to lengths where the 32-bit sum wraps.
TEST(ByteSum, EqualsTheSumOfTheBytesOneByOne) {
    std::mt19937 rng(3);
    std::vector<uint8_t> ones(20000000, 0xFF);
    std::vector<uint8_t> noise(70000);
    for (uint8_t& b : noise) {
        b = static_cast<uint8_t>(rng());
    }
    for (uint32_t offset = 0; offset < 8; ++offset) {
        for (uint32_t n = 0; n < 1100; ++n) {
            ASSERT_EQ(ByteSum(noise.data() + offset, n), PlainByteSum(noise.data() + offset, n))
                << offset << " " << n;
            ASSERT_EQ(ByteSum(ones.data() + offset, n), 255u * n) << offset << " " << n;
        }
        ASSERT_EQ(ByteSum(noise.data() + offset, 69000),
                  PlainByteSum(noise.data() + offset, 69000));
    }
    // 20,000,000 × 255 passes 2^32: the sum wraps as a 32-bit sum must.
    EXPECT_EQ(ByteSum(ones.data(), 20000000), static_cast<uint32_t>(20000000ull * 255));
}

TEST(Le64, RoundTripsLittleEndian) {
    uint8_t b[8];
    StoreLe64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(LoadLe64(b), 0x0102030405060708ull);
}

} // namespace
