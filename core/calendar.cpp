/*
 * Splits a count of seconds into calendar fields by taking off whole years, then whole months, and
 * dividing the rest; the date can then be had as a sortable number or as digits.
 */
#include "core/calendar.h"

#include <cstdio>

namespace {

constexpr uint32_t kSecondsPerDay = 86400;

bool IsLeapYear(uint32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

} // namespace

void EpochToCalendar(uint32_t s, CalendarTime* out) {
    if (out == nullptr) {
        return;
    }
    uint32_t year = 1970;
    for (;;) {
        uint32_t length = (IsLeapYear(year) ? 366u : 365u) * kSecondsPerDay;
        if (s < length) {
            break;
        }
        s -= length;
        ++year;
    }
    static const uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t month = 0;
    // The rest is shorter than the year, so the loop stops before month reaches 12. For 5,097,600
    // seconds (59 days), January and February come off, nothing is left, and the result is 1 March
    // 1970.
    for (; month < 12; ++month) {
        uint32_t days = kMonthDays[month] + ((month == 1 && IsLeapYear(year)) ? 1u : 0u);
        uint32_t length = days * kSecondsPerDay;
        if (length > s) {
            break;
        }
        s -= length;
    }
    out->month = static_cast<uint8_t>(month + 1);
    out->day = static_cast<uint8_t>(s / kSecondsPerDay + 1);
    out->hour = static_cast<uint8_t>((s % kSecondsPerDay) / 3600);
    out->minute = static_cast<uint8_t>((s % 3600) / 60);
    out->second = static_cast<uint8_t>(s % 60);
    out->year = static_cast<uint16_t>(year);
}

uint32_t CalendarDateNumber(const CalendarTime* time) {
    if (time == nullptr) {
        return 0;
    }
    // 5 March 2024 gives 20240305.
    return time->year * 10000u + time->month * 100u + time->day;
}

void CalendarDateText(const CalendarTime* time, char* out, int size) {
    if (out == nullptr || size <= 0) {
        return;
    }
    // Set first, so the return below leaves an empty string.
    out[0] = '\0';
    if (time == nullptr || time->year == 0) {
        return;
    }
    std::snprintf(out, static_cast<size_t>(size), "%d%02d%02d", time->year, time->month, time->day);
}
