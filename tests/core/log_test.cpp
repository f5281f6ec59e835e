/*
 * Sends log calls through a replaceable sink and checks what reaches it: the formatted text, the
 * shortened file name and the level. The fixture installs a sink that stores each line in a
 * vector, and puts the console sink back afterwards; one test captures standard output from the
 * console sink instead. Separate tests cover the level names and the count of live allocated
 * blocks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/log.h"

namespace {

// Holds strings rather than pointers, so a record does not depend on how long the sink's arguments
// live.
struct Captured {
    std::string file, function, text;
    int line = 0, level = 0;
};

// The context is the fixture's vector, as passed to LogSetSink. The unnamed int is not recorded.
int CaptureSink(void* context, const char* file, int line, const char* function, int, int level,
                const char* text) {
    static_cast<std::vector<Captured>*>(context)->push_back({file, function, text, line, level});
    return 0;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { LogSetSink(CaptureSink, &lines_); }
    // The sink is process-wide and points at lines_, so it must be replaced before the fixture is
    // destroyed.
    void TearDown() override { LogSetSink(ConsoleLogSink, nullptr); }
    std::vector<Captured> lines_;
};

TEST_F(LogTest, ConsoleLinePadsOnTheLeftAndPrintsLongFieldsWhole) {
    LogSetSink(ConsoleLogSink, nullptr);
    testing::internal::CaptureStdout();
    LogWrite("x.c", 7, "f", "ok");
    // 12345 just fills the five-character line field that 7 was padded to, while the function name
    // runs past its field without being cut.
    LogWrite("..\\common_z85\\KV_Machine", 12345, "KV_Machine_checkParamAndMainSetting", "%s", "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[     x.c][    7][                   f][INFO]: ok\n"
                   "[KV_Machine][12345][KV_Machine_checkParamAndMainSetting][INFO]: \n");
}

TEST_F(LogTest, StripsOneLineFeedAndTheCarriageReturnBeforeIt) {
    // Only the very end matters: "a\n\n" loses one line feed, "a\r" has none to lose, and "a\n\r"
    // ends in a carriage return, so it stays whole.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\n", ""}, {"\r\n", ""}, {"a\n\n", "a\n"}, {"a\r", "a\r"}, {"a\n\r", "a\n\r"}, {"", ""},
    };
    for (const auto& c : cases) {
        lines_.clear();
        // Passing the input through "%s" shows that stripping applies to the finished message, not
        // to the format string.
        LogWrite("f.c", 1, "fn", "%s", c.in);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0].text, c.out) << "input: " << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(lines_[0].level, LOG_LEVEL_INFO);
    }
}

TEST_F(LogTest, OnlyABackslashSeparatesTheFileName) {
    // The name starts after the last backslash, so "dir\\" gives an empty one and a path with
    // forward slashes stays whole.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"..\\common_z85\\KV_Machine", "KV_Machine"},
        {"src/core/log.cpp", "src/core/log.cpp"},
        {"dir\\", ""},
        {"plain.c", "plain.c"},
    };
    for (const auto& c : cases) {
        lines_.clear();
        LogWrite(c.in, 3, "fn", "t");
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0].file, c.out);
    }
}

TEST_F(LogTest, LongMessagesAreCutAt4095Characters) {
    std::string big(5000, 'x');
    LogWrite("f.c", 1, "fn", "%s", big.c_str());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].text.size(), 4095u);
}

TEST(LogLevel, NamesOfTheTable) {
    EXPECT_STREQ(LogLevelName(1), "VERBOSE");
    EXPECT_STREQ(LogLevelName(3), "INFO");
    EXPECT_STREQ(LogLevelName(6), "CRITICAL");
    // Levels outside 1 to 6 give an empty string, not null, so the result can be printed directly.
    EXPECT_STREQ(LogLevelName(0), "");
    EXPECT_STREQ(LogLevelName(7), "");
}

TEST(CoreAllocTest, ZeroSizeAndNullAreNotCounted) {
    // The counter is shared by the whole process, so only differences from this starting value
    // mean anything.
    int32_t before = g_liveBlockCount.load();
    EXPECT_EQ(CoreAlloc(0), nullptr);
    EXPECT_EQ(CoreFree(nullptr), 0);
    EXPECT_EQ(g_liveBlockCount.load(), before);
    void* p = CoreAlloc(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_liveBlockCount.load(), before + 1);
    EXPECT_EQ(CoreFree(p), 1);
    EXPECT_EQ(g_liveBlockCount.load(), before);
}

} // namespace
