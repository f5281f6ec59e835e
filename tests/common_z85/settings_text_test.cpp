// The settings values as users type them: kvtool config set's words,
// numbers and band edits, and the settings dialog's hour fields.
#include <gtest/gtest.h>

#include <string>

#include "common_z85/settings_text.h"

namespace {

TEST(SettingsText, SwitchWords) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"on", 1}, {"ON", 1},    {"1", 1}, {"Yes", 1},  {"true", 1}, {"off", 0}, {"0", 0},
        {"no", 0}, {"FALSE", 0}, {"", -1}, {"onn", -1}, {" on", -1}, {"2", -1},  {"enable", -1},
    };
    // Case doesn't matter, but the whole text must be the word: " on" and "onn" give -1. Unknown
    // is -1 and off is 0, so callers can't treat the result as a plain true or false.
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsText_switch(c.text), c.value) << c.text;
    }
    EXPECT_EQ(SettingsText_switch(nullptr), -1);
}

TEST(SettingsText, WholeNumbersOfAtMostSixCharacters) {
    const struct {
        const char* text;
        int ok;
        int32_t value;
    } cases[] = {
        {"8", 1, 8},
        {"-12", 1, -12},
        {"+13", 1, 13},
        {"  7", 1, 7},
        {"\t\n5", 1, 5},
        {"000010", 1, 10},
        {"-99999", 1, -99999},
        {"999999", 1, 999999},
        {"1234567", 0, 0},
        {"", 0, 0},
        {"  ", 0, 0},
        {"-", 0, 0},
        {"+-1", 0, 0},
        {"5 ", 0, 0},
        {"0x10", 0, 0},
        {"1e3", 0, 0},
        {"\xe3\x80\x80"
         "5",
         0, 0},
    };
    // The sign counts towards the six characters: "-99999" just fits and "1234567" doesn't.
    // Leading zeros don't mean octal, so "000010" is 10. Blanks may come before the number but not
    // after it.
    for (const auto& c : cases) {
        // 77 is no case's value, so finding it again proves that a refused text leaves the output
        // alone.
        int32_t value = 77;
        EXPECT_EQ(SettingsText_number(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 77) << c.text;
    }
    int32_t value = 0;
    EXPECT_EQ(SettingsText_number(nullptr, &value), 0);
}

TEST(SettingsText, HoursAsTheDialogsIntegerEditReadsThem) {
    // The literals are split after the space bytes because a hex escape takes in every hex digit
    // that follows: "\x80" directly before "10" would be read as one escape.
    const struct {
        const char* text;
        int ok;
        int32_t value;
    } cases[] = {
        {"6", 1, 6},
        {" 18 ", 1, 18},
        {"+7", 1, 7},
        {"-3", 1, -3},
        {"007", 1, 7},
        {"\t9\r\n", 1, 9},
        {"\xe3\x80\x80"
         "10"
         "\xe3\x80\x80",
         1, 10}, // ideographic spaces of an input method
        {"\xc2\xa0"
         "4",
         1, 4}, // no-break space
        {"2147483647", 1, 2147483647},
        {"-2147483648", 1, INT32_MIN},
        {"2147483648", 0, 0},
        {"99999999999999999999", 0, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {"+", 0, 0},
        {"1 2", 0, 0},
        {"12h", 0, 0},
        {"\xef\xbc\x91", 0, 0}, // a full-width digit one is no digit
        {"0x5", 0, 0},
    };
    // Blanks are dropped at both ends, Unicode ones included. Any 32-bit value is accepted, -3
    // too, so whether it makes sense as an hour has to be checked elsewhere. One past the limit is
    // refused, not cut down to it as SettingsModel_timeZoneFromText does.
    for (const auto& c : cases) {
        int32_t value = 77;
        EXPECT_EQ(SettingsText_hour(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 77) << c.text;
    }
}

TEST(SettingsText, BandEditsNameAKeyAndASwitch) {
    const struct {
        const char* text;
        int ok;
        const char* key;
        int32_t on;
    } cases[] = {
        {"k1=on", 1, "k1", 1}, {"ka3=OFF", 1, "ka3", 0}, {"7=1", 1, "7", 1}, {"a=b=on", 0, "", 0},
        {"=on", 0, "", 0},     {"k1", 0, "", 0},         {"k1=", 0, "", 0},  {"k1=maybe", 0, "", 0},
    };
    // Only the form is checked, not whether such a band exists: "7" passes as a key. A key can't
    // be empty or hold an equals sign.
    for (const auto& c : cases) {
        const char* key = nullptr;
        size_t length = 0;
        int32_t on = -1;
        ASSERT_EQ(SettingsText_bandEdit(c.text, &key, &length, &on), c.ok) << c.text;
        if (c.ok) {
            // The key comes as a pointer and a length, so it must not be read as a NUL-terminated
            // string.
            EXPECT_EQ(std::string(key, length), c.key);
            EXPECT_EQ(on, c.on);
        }
    }
}

} // namespace
