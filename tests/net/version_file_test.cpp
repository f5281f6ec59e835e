/*
 * Tests reading lines from a byte stream, splitting a line at commas and trimming blanks. The line
 * tests go through ReadAll, which opens a memory stream over the text and calls ReadLine until the
 * count is negative. The splitting and trimming tests pass writable arrays, since those functions
 * take the caller's buffer.
 */
#include "net/version_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// All lines ReadLine gives for `text` with a buffer of `size` bytes, and the
// counts it returned (the last one is the -1 at the end).
struct Lines {
    std::vector<std::string> texts;
    std::vector<int32_t> counts;
};

Lines ReadAll(std::string text, int32_t size) {
    ByteStream stream;
    Lines out;
    if (!OpenMemoryStream(&stream, text.data(), static_cast<int32_t>(text.size()))) {
        return out;
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    // The bound ends the loop even if ReadLine never reports the end, so such a failure shows as
    // wrong lists and not as a hang.
    for (int i = 0; i < 100; ++i) {
        int32_t count = ReadLine(&stream, buffer.data(), size);
        out.counts.push_back(count);
        if (count < 0) {
            break;
        }
        out.texts.emplace_back(buffer.data());
    }
    ReleaseStream(&stream);
    return out;
}

TEST(ReadLine, EndsLinesAtCrLfCrAndLf) {
    Lines lines = ReadAll("one\r\ntwo\nthree\rfour", 64);
    EXPECT_EQ(lines.texts, (std::vector<std::string>{"one", "two", "three", "four"}));
    // A count is the text plus one for its ending, and CR LF adds one just as LF does: "one" gives
    // 4. "four" has no ending and also gives 4.
    EXPECT_EQ(lines.counts, (std::vector<int32_t>{4, 4, 6, 4, -1}));
}

TEST(ReadLine, EmptyLinesAreEmptyAndTheEndIsMinusOne) {
    Lines lines = ReadAll("\n\r\nx", 64);
    EXPECT_EQ(lines.texts, (std::vector<std::string>{"", "", "x"}));
    EXPECT_EQ(ReadAll("", 64).counts, (std::vector<int32_t>{-1}));
}

TEST(ReadLine, LongLineIsCutAndTheRestComesNext) {
    Lines lines = ReadAll("abcdefgh\nij", 4);
    // A buffer of 4 holds three characters and the terminating zero, so eight letters come as 3, 3
    // and 2.
    EXPECT_EQ(lines.texts, (std::vector<std::string>{"abc", "def", "gh", "ij"}));
}

TEST(SplitFields, TrimsEveryField) {
    char line[] = "a, b ,c";
    char* fields[VERSION_MAX_FIELDS];
    ASSERT_EQ(SplitFields(line, fields), 3);
    EXPECT_STREQ(fields[0], "a");
    EXPECT_STREQ(fields[1], "b");
    EXPECT_STREQ(fields[2], "c");
}

TEST(SplitFields, CountsCommasPlusOneUpToNineteenCommas) {
    struct Case {
        std::string line;
        int32_t fields;
    };
    const std::vector<Case> cases = {
        {"", 1},
        {"a", 1},
        {"a,b", 2},
        {" \t,\r\n, ", 3},
        {std::string(19, ','), 20},
        {std::string(20, ','), 0},
        {"x" + std::string(25, ','), 0},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        char* fields[VERSION_MAX_FIELDS];
        EXPECT_EQ(SplitFields(line.data(), fields), c.fields) << '"' << c.line << '"';
    }
}

TEST(SplitFields, BlankFieldsBecomeEmpty) {
    char line[] = " \t,\r\n, ";
    char* fields[VERSION_MAX_FIELDS];
    ASSERT_EQ(SplitFields(line, fields), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(fields[i], "");
    }
}

TEST(Trim, RemovesBlanksTabsCrAndLfAtTheEnds) {
    char text[] = " \t\r\n a b \r\n\t ";
    TrimLeft(text);
    // The array cannot move, so the remaining text has to be shifted down to its first byte.
    EXPECT_STREQ(text, "a b \r\n\t ");
    TrimRight(text);
    EXPECT_STREQ(text, "a b");
    char blank[] = " \t ";
    TrimLeft(blank);
    EXPECT_STREQ(blank, "");
    char blank2[] = " \t ";
    TrimRight(blank2);
    EXPECT_STREQ(blank2, "");
}

} // namespace
