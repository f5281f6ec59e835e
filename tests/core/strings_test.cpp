/*
 * Checks small text helpers, namely counted string copies, bounded formatting and GBK conversion,
 * together with the adjustable tick counter.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/alloc.h"
#include "core/strings.h"
#include "core/text_codec.h"
#include "core/tick.h"

namespace {

TEST(CoreStrDup, CopiesIntoACountedBlock) {
    int32_t before = g_liveBlockCount.load();
    char* copy = CoreStrDup("abc");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(g_liveBlockCount.load(), before + 1);
    CoreFree(copy);
    EXPECT_EQ(CoreStrDup(nullptr), nullptr);
}

TEST(FormatBounded, AlwaysTerminatesAndZeroesTheRest) {
    char buf[8];
    // Filled with a visible byte, so positions the formatter leaves untouched would fail the
    // checks below.
    memset(buf, 'Z', sizeof buf);
    // Eight bytes hold seven characters and the terminator, so "abcdefghij" ends at 'g'.
    FormatBounded(buf, sizeof buf, "%s", "abcdefghij");
    EXPECT_STREQ(buf, "abcdefg");
    FormatBounded(buf, sizeof buf, "%d", 5);
    EXPECT_STREQ(buf, "5");
    for (size_t i = 1; i < sizeof buf; ++i) {
        EXPECT_EQ(buf[i], '\0');
    }
}

TEST(TextCodec, RoundTripsChineseThroughGbk) {
    std::string gbk;
    ASSERT_EQ(Utf8ToGbk("北京", &gbk), 1);
    EXPECT_EQ(gbk, "\xB1\xB1\xBE\xA9");
    EXPECT_EQ(GbkToUtf8(gbk), "北京");
    // The explicit length keeps the zero byte in the input; conversion stops there and "zz" is
    // dropped.
    EXPECT_EQ(GbkToUtf8(std::string("\xB1\xB1\0zz", 5)), "北");
    // A byte that is not valid GBK becomes the replacement character U+FFFD.
    EXPECT_EQ(GbkToUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(CoreTick, ShiftMovesTheCountAcrossTheWrap) {
    CoreTickSetShift(0);
    uint32_t base = CoreTickCount();
    // Puts the count 100000 below its largest value, at about 0xFFFE795F, just above the bound
    // checked next.
    CoreTickSetShift(0xFFFFFFFFu - base - 100000);
    uint32_t shifted = CoreTickCount();
    EXPECT_GE(shifted, 0xFFFE0000u);
    CoreTickSetShift(0);
}

} // namespace
