// The ParamPage: the device's user-settings page in its five layouts. The
// layout fixes how many bytes from page byte 4 the checksum word (bytes 0..3)
// covers and where the PARAM_MAGIC tag sits; the offsets below are page
// offsets (checksum word included).
#pragma once

#include <cstdint>

#include "common_z85/settings_records.h"

enum {
    PARAM_LAYOUT_NONE = -1, // no layout matched (the device has not initialised the page)
    PARAM_LAYOUT_MIN = 1,
    PARAM_LAYOUT_MAX = 5,
};

// Layouts 1 and 2 (older devices): a fixed table of twelve bands.
enum {
    PARAM_L12_FLAGS = 8,         // bit 6 show the band frequency, bit 5 12-hour clock
    PARAM_L12_TIME_ZONE = 10,    // signed hours
    PARAM_L12_BANDS = 11,        // enable bytes of the fixed band table
    PARAM_L12_BAND_COUNT = 12,   // bands of that table
    PARAM_L12_BRIGHT_START = 24, // signed hour; negative = not supported
    PARAM_L12_BRIGHT_END = 25,
    PARAM_L2_BOARD = 28,           // layout 2: board identifier (4 bytes)
    PARAM_L2_PROGRAM_VERSION = 32, // layout 2: program version (32-bit)
};

// Layouts 3, 4 and 5: the device describes its own bands.
enum {
    PARAM_BOARD = 4,           // board identifier (4 bytes)
    PARAM_PROGRAM_VERSION = 8, // 32-bit
    PARAM_FLAGS = 16,          // bit 7 frequency option exists, bit 6 show it, bit 5 12-hour clock
    PARAM_UNITS = 17,          // bit 7 speeds in miles per hour (edited in layout 3 only)
    PARAM_TIME_ZONE = 18,      // layouts 3, 4: signed byte; layout 5: signed 5-bit value, bits 0..4
    PARAM_COUNT_X = 19,
    PARAM_COUNT_KU = 20,
    PARAM_COUNT_K = 21,
    PARAM_COUNT_KA = 22,
    PARAM_COUNT_LASER = 23,
    PARAM_BANDS = 24,     // enable bytes: X, Ku, K, Ka, laser, Mtr
    PARAM_COUNT_MTR = 46, // only 0 and 1 are valid; anything else counts as 0
    PARAM_MAX_BANDS = 22, // enable bytes that fit before PARAM_COUNT_MTR
    PARAM_BRIGHT_START = 50,
    PARAM_BRIGHT_END = 51,
    PARAM_RADAR_STATE =
        52, // signed: < 0 band data are defaults; nonzero offers the frequency option
    // Layout 3 only: GPRS settings (the password is a secret: never shown).
    PARAM_GPRS_APN = 53,
    PARAM_GPRS_APN_SIZE = 28,
    PARAM_GPRS_SERVER = 81,
    PARAM_GPRS_SERVER_SIZE = 20,
    PARAM_GPRS_PORT = 101, // decimal text
    PARAM_GPRS_PORT_SIZE = 7,
    PARAM_GPRS_USER = 108,
    PARAM_GPRS_USER_SIZE = 28,
    PARAM_GPRS_PASSWORD = 136,
    PARAM_GPRS_PASSWORD_SIZE = 28,
    // Frequency ranges, outside every checksum: 16-bit low and high MHz per
    // band in enable-byte order; a low value below 2 means no range.
    PARAM_RANGES = 174,
    PARAM_RANGE_SIZE = 4,
    PARAM_MAX_RANGES = 20, // entries that fit within the page
    PARAM_RANGE_MIN_LOW = 2,
};

// Flag bits.
enum {
    PARAM_FLAG_FREQUENCY_OPTION = 0x80, // PARAM_FLAGS, layouts 3..5
    PARAM_FLAG_SHOW_FREQUENCY = 0x40,   // PARAM_FLAGS and PARAM_L12_FLAGS
    PARAM_FLAG_TWELVE_HOUR = 0x20,      // never edited
    PARAM_UNITS_MILES = 0x80,           // PARAM_UNITS
    PARAM_TIME_ZONE_L5_MASK = 0x1F,     // layout 5: bits 0..4 of PARAM_TIME_ZONE
};

// Bytes the checksum covers (from page byte 4) for a layout: 24 for layout 1
// and below (-1 included), 72, 170, 64, 111 for layouts 2..5; 0 above 5.
inline constexpr uint32_t ParamPage_checksumLength(int32_t layout) {
    switch (layout) {
    case 2:
        return 72;
    case 3:
        return 170;
    case 4:
        return 64;
    case 5:
        return 111;
    default:
        return layout <= 1 ? 24 : 0;
    }
}

// Page offset of the PARAM_MAGIC tag of a layout: 170, 64, 111 for layouts
// 3..5; -1 for the untagged layouts and anything else.
inline constexpr int32_t ParamPage_tagOffset(int32_t layout) {
    switch (layout) {
    case 3:
        return 170;
    case 4:
        return 64;
    case 5:
        return 111;
    default:
        return -1;
    }
}

// The layout of a page as read: the first match of 5, 4, 3 (checksum and tag),
// 2, 1 (checksum only), or PARAM_LAYOUT_NONE. Null gives PARAM_LAYOUT_NONE.
int32_t ParamPage_detectLayout(const ParamPage* page);

// Stores the layout's checksum in bytes 0..3; the tag and every other byte
// stay as they are. 1, or 0 (page unchanged) for null or a layout above 5.
int ParamPage_seal(ParamPage* page, int32_t layout);

// Time zone byte <-> hours. Layouts 3 and 4 (and 1, 2 at their own offset)
// hold a signed byte; layout 5 a signed 5-bit value in bits 0..4, whose other
// bits belong to someone else and are kept by the encoder.
int32_t ParamPage_decodeTimeZone(uint8_t stored, int32_t layout);
uint8_t ParamPage_encodeTimeZone(uint8_t stored, int32_t layout, int32_t hours);
