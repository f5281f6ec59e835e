// Calendar conversion of second counts since 1970-01-01 00:00:00 (no time zone).
#pragma once

#include <cstdint>

struct CalendarTime {
    uint8_t second; // 0-59
    uint8_t minute; // 0-59
    uint8_t hour;   // 0-23
    uint8_t day;    // 1-31
    uint8_t month;  // 1-12
    uint16_t year;
};

// Converts an unsigned count of seconds; the latest time falls in 2106.
void EpochToCalendar(uint32_t seconds, CalendarTime* out);

// year * 10000 + month * 100 + day, the number under which dates compare.
uint32_t CalendarDateNumber(const CalendarTime* time);

// "%d%02d%02d" of year, month, day into out (at least 16 bytes); empty when
// the year is 0.
void CalendarDateText(const CalendarTime* time, char* out, int size);
