/*
 * Checks the conversion of unsigned 32-bit seconds since 1970 into calendar fields, and the date
 * number and text built from those fields. The instants lie at both ends of the 32-bit range, at
 * the last second of a day and of a year, and around the ends of February in 2000 and 2100.
 */
#include <gtest/gtest.h>

#include "core/calendar.h"

namespace {

TEST(EpochToCalendar, KnownInstants) {
    const struct {
        uint32_t seconds;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {0u, 1970, 1, 1, 0, 0, 0},
        {951782400u, 2000, 2, 29, 0, 0, 0}, // 2000 is a leap year
        {951868799u, 2000, 2, 29, 23, 59, 59},
        {4107542400u, 2100, 3, 1, 0, 0, 0}, // 2100 is not
        {4107456000u, 2100, 2, 28, 0, 0, 0},
        {4294967295u, 2106, 2, 7, 6, 28, 15},
        {1704067199u, 2023, 12, 31, 23, 59, 59},
    };
    for (const auto& c : cases) {
        CalendarTime t{};
        EpochToCalendar(c.seconds, &t);
        EXPECT_EQ(t.year, c.year) << c.seconds;
        EXPECT_EQ(t.month, c.month) << c.seconds;
        EXPECT_EQ(t.day, c.day) << c.seconds;
        EXPECT_EQ(t.hour, c.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.minute) << c.seconds;
        EXPECT_EQ(t.second, c.second) << c.seconds;
    }
}

TEST(CalendarText, DateNumberAndTextAreYearMonthDay) {
    CalendarTime t{};
    EpochToCalendar(951782400u, &t);
    // The digits are year, month and day: 2000 * 10000 + 2 * 100 + 29 = 20000229.
    EXPECT_EQ(CalendarDateNumber(&t), 20000229u);
    char text[16];
    CalendarDateText(&t, text, sizeof text);
    EXPECT_STREQ(text, "20000229");
    CalendarTime none{};
    // A record of zeros stands for no date and gives an empty text, not "00000000".
    CalendarDateText(&none, text, sizeof text);
    EXPECT_STREQ(text, "");
}

} // namespace
