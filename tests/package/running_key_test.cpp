/*
 * Exercises a scrambler whose key changes as the data goes by. Its state holds a key, a running
 * sum of plain 32-bit words and a position; after each 256-byte stretch the sum becomes the next
 * key and starts again at zero. Writer and reader must therefore start from a reset state and pass
 * over the same bytes in order. The tests compare final states as well as data, since a wrong
 * state would only show in later bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "package/format_keys.h"
#include "package/running_key.h"

namespace {

TEST(RunningKey, ShortTailsStayAsTheyAre) {
    uint8_t three[3] = {1, 2, 3};
    RunningKeyReset();
    RunningKeyUnscramble(three, 3);
    EXPECT_EQ(three[0], 1);
    EXPECT_EQ(three[2], 3);
    // Points at the live default state, so the check of pos after the second call sees the new
    // value without fetching it again.
    RunningKeyState* s = RunningKeyDefaultState();
    EXPECT_EQ(s->key, kRunningKeySeed);
    EXPECT_EQ(s->sum, 0u);
    EXPECT_EQ(s->pos, 0u);

    uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    RunningKeyUnscramble(seven, 7);
    EXPECT_NE(std::memcmp(seven, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(seven[4], 5);
    EXPECT_EQ(seven[6], 7);
    // Only whole words advance the position: of 7 bytes, 4 are unscrambled and counted, and the
    // last 3 are left as they were.
    EXPECT_EQ(s->pos, 4u);
}

TEST(RunningKey, KeyOfTheNextStretchIsTheSumOfThePlainWords) {
    std::vector<uint8_t> buf(256);
    for (size_t i = 0; i < buf.size(); ++i) {
        buf[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    RunningKeyReset();
    RunningKeyUnscramble(buf.data(), 256);
    uint32_t sum = 0;
    for (size_t i = 0; i < 256; i += 4) {
        // The sum is taken after unscrambling, over little-endian words, and wraps modulo 2^32 as
        // the state's own sum does.
        sum +=
            buf[i] | buf[i + 1] << 8 | buf[i + 2] << 16 | static_cast<uint32_t>(buf[i + 3]) << 24;
    }
    RunningKeyState* s = RunningKeyDefaultState();
    EXPECT_EQ(s->key, sum);
    EXPECT_EQ(s->sum, 0u);
    EXPECT_EQ(s->pos, 0u);
}

TEST(RunningKey, ScrambleIsTheExactInverseAcrossCalls) {
    std::mt19937 rng(5);
    std::vector<uint8_t> plain(1000);
    for (auto& b : plain) {
        b = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> stored = plain;
    RunningKeyState w;
    RunningKeyStateReset(&w);
    // 300 bytes are one stretch of 256 and 44 bytes of the next, so the second call must resume in
    // mid-stretch. Both lengths are multiples of 4, which leaves no unscrambled tail between the
    // calls.
    RunningKeyStateScramble(&w, stored.data(), 300);
    RunningKeyStateScramble(&w, stored.data() + 300, 700);
    EXPECT_NE(stored, plain);

    RunningKeyState r;
    RunningKeyStateReset(&r);
    RunningKeyStateUnscramble(&r, stored.data(), 1000);
    EXPECT_EQ(stored, plain);
    EXPECT_EQ(r.key, w.key);
    EXPECT_EQ(r.sum, w.sum);
}

// The plain sum of stored bytes, piece by piece, is the byte sum of their
// unscrambled form, and leaves the state where unscrambling leaves it.
TEST(RunningKey, PlainSumMatchesTheSumOfTheUnscrambledBytes) {
    std::mt19937 rng(9);
    const struct {
        uint32_t length;
        std::vector<uint32_t> pieces; // all but the last; the last takes the rest
    } cases[] = {
        {0, {}},           {3, {}},        {256, {}},         {5002, {}},
        {5002, {4, 1020}}, {4099, {4096}}, {70000, {256, 8}}, {1001, {500, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> stored(c.length);
        for (auto& b : stored) {
            b = static_cast<uint8_t>(rng());
        }
        std::vector<uint8_t> plain = stored;
        RunningKeyState u;
        RunningKeyStateReset(&u);
        RunningKeyStateUnscramble(&u, plain.data(), c.length);
        uint32_t want = 0;
        for (uint8_t b : plain) {
            // Adds single bytes, tail included, unlike the state's sum, which adds 32-bit words.
            want += b;
        }

        RunningKeyState s;
        RunningKeyStateReset(&s);
        uint32_t sum = 0;
        uint32_t at = 0;
        for (uint32_t piece : c.pieces) {
            sum += RunningKeyStatePlainSum(&s, stored.data() + at, piece);
            at += piece;
        }
        sum += RunningKeyStatePlainSum(&s, stored.data() + at, c.length - at);
        EXPECT_EQ(sum, want);
        EXPECT_EQ(s.key, u.key);
        EXPECT_EQ(s.sum, u.sum);
        EXPECT_EQ(s.pos, u.pos);
    }
}

// Unscrambling piece by piece, with pieces that start inside a stretch and
// run over several, gives what one call gives.
TEST(RunningKey, UnscrambleInPiecesEqualsOneCall) {
    std::mt19937 rng(21);
    std::vector<uint8_t> stored(10007);
    for (auto& b : stored) {
        b = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> whole = stored;
    RunningKeyState one;
    RunningKeyStateReset(&one);
    RunningKeyStateUnscramble(&one, whole.data(), 10007);

    // 4 and 252 together close the first stretch, 8 opens the second, and 1000 then starts inside
    // it and crosses several ends. The pieces add up to 5996, leaving 4011 bytes for the last
    // call, 3 of them a tail.
    const uint32_t pieces[] = {4, 252, 8, 1000, 256, 512, 4, 3960};
    std::vector<uint8_t> parts = stored;
    RunningKeyState many;
    RunningKeyStateReset(&many);
    uint32_t at = 0;
    for (uint32_t piece : pieces) {
        RunningKeyStateUnscramble(&many, parts.data() + at, piece);
        at += piece;
    }
    RunningKeyStateUnscramble(&many, parts.data() + at, 10007 - at);
    EXPECT_EQ(parts, whole);
    EXPECT_EQ(many.key, one.key);
    EXPECT_EQ(many.sum, one.sum);
    EXPECT_EQ(many.pos, one.pos);
}

} // namespace
