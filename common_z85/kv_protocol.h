// What the host and the device share, declared once for the host side
// (common_z85) and the simulated device (sim): the HID command protocol
// (report size, command codes, the 27-byte command block, the guard words),
// the storage-mode switch, where things live in flash, and the on-flash
// records (MainSetting, ExtSetting, the settings pages and the ParamPage's
// layouts). It needs nothing but core/le.h.
//
// Every exchange is one command report from the host, an optional data phase
// of raw payload reports, and one reply report from the device. A report is
// REPORT_SIZE bytes: byte 0 the report id (always 0), bytes 1..64 payload. A
// command or reply report carries its block in bytes 1..27 and 0xCC in 28..64.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/le.h"

enum {
    REPORT_SIZE = 65,    // report id byte + 64 payload bytes
    REPORT_PAYLOAD = 64, // payload bytes of one report
    REPORT_FILL = 0xCC,  // filler of unused report bytes

    COMMAND_BLOCK_SIZE = 27,
    COMMAND_SUM_COUNT = 0x17, // bytes covered by the block sum (offsets 0..22)

    FLASH_PAGE_SIZE = 256,    // unit of read and write addresses and lengths
    FLASH_SECTOR_SIZE = 4096, // unit of erase addresses and lengths

    STATUS_CHECK_BOOT_VERSION = 1046, // boot loaders from this one on report a status word
};

// Command codes (byte 0 of a command block).
enum {
    CMD_ERASE = 0xF1,        // p1 sector number, p2 sector count
    CMD_READ = 0xF2,         // p1 address / 256, p2 length / 256, flag modeFlag
    CMD_WRITE = 0xF3,        // as CMD_READ, p3 scrambledLength, p4 checksum
    CMD_FINISH = 0xF4,       // guard words
    CMD_BOOT_VERSION = 0xF7, // guard words; reply value = boot version
    CMD_REFUSE = 0xF9,       // guard words
    CMD_FLASH_SIZE = 0xFB,   // guard words; reply value = flash size in bytes
};

// The two words that the fixed commands (finish, boot version, refuse, flash
// size) carry in p1 and p2. The device answers a fixed command only with them.
inline constexpr uint32_t KV_GUARD_WORD_1 = 0x0416B500u;
inline constexpr uint32_t KV_GUARD_WORD_2 = 0x5AC3A55Cu;

// Block tag "HIDC" at offset 19.
inline constexpr uint8_t KV_BLOCK_TAG[4] = {0x48, 0x49, 0x44, 0x43};

// Command and reply block, little-endian. In a reply, param1 is the status
// word (0 = success) and param2 the reply value.
struct __attribute__((packed)) CommandBlock {
    uint8_t code;      // 0: command code (not checked in a reply)
    uint8_t sumCount;  // 1: COMMAND_SUM_COUNT
    uint8_t param1[4]; // 2: parameter 1 / status word
    uint8_t param2[4]; // 6: parameter 2 / reply value
    uint8_t param3[4]; // 10: parameter 3
    uint8_t modeFlag;  // 14: 0 or 1
    uint8_t param4[4]; // 15: parameter 4
    uint8_t tag[4];    // 19: "HIDC"
    uint8_t sum[4];    // 23: sum of bytes 0..22 as unsigned bytes
};
static_assert(sizeof(CommandBlock) == COMMAND_BLOCK_SIZE, "command block is 27 bytes");

// Sum of block bytes 0..22.
inline uint32_t CommandBlock_sum(const CommandBlock* block) {
    return ByteSum(reinterpret_cast<const uint8_t*>(block), COMMAND_SUM_COUNT);
}

// Fills a whole block: code, count, parameters, flag (any nonzero value is 1),
// tag and sum.
inline void CommandBlock_build(CommandBlock* block, uint8_t code, uint32_t p1, uint32_t p2,
                               uint32_t p3, uint32_t flag, uint32_t p4) {
    std::memset(block, 0, sizeof(*block));
    block->code = code;
    block->sumCount = COMMAND_SUM_COUNT;
    StoreLe32(block->param1, p1);
    StoreLe32(block->param2, p2);
    StoreLe32(block->param3, p3);
    block->modeFlag = flag != 0 ? 1 : 0;
    StoreLe32(block->param4, p4);
    std::memcpy(block->tag, KV_BLOCK_TAG, sizeof(block->tag));
    StoreLe32(block->sum, CommandBlock_sum(block));
}

// 1 when the count byte, the tag and the sum are right, else 0.
inline int CommandBlock_isValid(const CommandBlock* block) {
    return block->sumCount == COMMAND_SUM_COUNT &&
           std::memcmp(block->tag, KV_BLOCK_TAG, sizeof(block->tag)) == 0 &&
           LoadLe32(block->sum) == CommandBlock_sum(block);
}

// Builds a whole report around a block: id 0, the block, 0xCC fill.
inline void CommandReport_build(uint8_t report[REPORT_SIZE], const CommandBlock* block) {
    std::memset(report, REPORT_FILL, REPORT_SIZE);
    report[0] = 0;
    std::memcpy(report + 1, block, sizeof(*block));
}

// Storage mode. Some devices first show up as a removable drive whose storage
// vendor identification is KV_STORAGE_VENDOR_MARKER (compared without regard
// to case, blanks around it trimmed). Writing KV_STORAGE_SWITCH_FILE into the
// drive's root, holding exactly the KV_STORAGE_SWITCH_TEXT_LENGTH characters
// of KV_STORAGE_SWITCH_TEXT (no terminator, no line end), asks the device to
// come back as the HID device.
inline constexpr char KV_STORAGE_VENDOR_MARKER[] = "kovextg";
inline constexpr char KV_STORAGE_SWITCH_FILE[] = "1.txt";
inline constexpr char KV_STORAGE_SWITCH_TEXT[] = "HIDMODE";
enum { KV_STORAGE_SWITCH_TEXT_LENGTH = 7 };
static_assert(sizeof(KV_STORAGE_SWITCH_TEXT) == KV_STORAGE_SWITCH_TEXT_LENGTH + 1,
              "the switch text has seven characters");

// ---- Flash map ---------------------------------------------------------------
//
// Where things live in the device's flash. The settings pages have two homes:
// the upper one (the "502" layout, layout502 = 1) and the lower one
// (layout502 = 0); everything before the program is the same for both.

inline constexpr uint32_t FLASH_BOOT_ADDR = 0x0;
inline constexpr uint32_t FLASH_APP_FLAG_ADDR = 0x8000; // program descriptor page
inline constexpr uint32_t FLASH_PROGRAM_ADDR = 0x9000;

// Upper layout (layout502 = 1).
inline constexpr uint32_t PARAM_PAGE_ADDR_502 = 0x19000;    // ParamPage, in its own sector
inline constexpr uint32_t MAIN_SETTING_ADDR_502 = 0x1E000;  // SettingsPages, MainSetting first
inline constexpr uint32_t EXT_SETTING_ADDR_502 = 0x1E100;   // ExtSetting page
inline constexpr uint32_t RESERVED_PAGE_ADDR_502 = 0x1E200; // ReservedPage
inline constexpr uint32_t CLIENT_PAGE_ADDR_502 = 0x1F000;   // ClientPage, in its own sector
inline constexpr uint32_t DATA_REGION_BASE_502 = 0x21000;

// Lower layout (layout502 = 0).
inline constexpr uint32_t PARAM_PAGE_ADDR_16 = 0x11000;
inline constexpr uint32_t MAIN_SETTING_ADDR_16 = 0x16000;
inline constexpr uint32_t EXT_SETTING_ADDR_16 = 0x16100;
inline constexpr uint32_t RESERVED_PAGE_ADDR_16 = 0x16200;
inline constexpr uint32_t CLIENT_PAGE_ADDR_16 = 0x18000;
inline constexpr uint32_t DATA_REGION_BASE_16 = 0x19000;

// Data sections of devices without a MainSetting (and of fixed-layout boards).
inline constexpr uint32_t FIXED_VOICE_ADDR = 0xDE000;
inline constexpr uint32_t FIXED_VOICE_SIZE = 0x200000;
inline constexpr uint32_t FIXED_RADAR_MUTE_ADDR = 0x16000;
inline constexpr uint32_t FIXED_RADAR_MUTE_SIZE = 0xC8000;
inline constexpr uint32_t FIXED_GPS_ADDR = 0x2DE000;
inline constexpr uint32_t FIXED_GPS_SIZE = 0x522000;

// Boot loaders below this version cannot tell their flash size; they have
// DEFAULT_FLASH_SIZE.
inline constexpr uint32_t FLASH_SIZE_QUERY_BOOT_VERSION = 1011;
inline constexpr uint32_t DEFAULT_FLASH_SIZE = 0x800000;

inline uint32_t ParamPage_address(int32_t layout502) {
    return layout502 != 0 ? PARAM_PAGE_ADDR_502 : PARAM_PAGE_ADDR_16;
}
inline uint32_t MainSetting_address(int32_t layout502) {
    return layout502 != 0 ? MAIN_SETTING_ADDR_502 : MAIN_SETTING_ADDR_16;
}
inline uint32_t ClientPage_address(int32_t layout502) {
    return layout502 != 0 ? CLIENT_PAGE_ADDR_502 : CLIENT_PAGE_ADDR_16;
}

// ---- The MainSetting ---------------------------------------------------------
//
// The MainSetting: the on-flash block that identifies the installed program
// and locates every data section. On flash it sits in a 256-byte page as
// [checksum u32][231 bytes][21 bytes not used]; the checksum is the byte sum
// of the 231 bytes, which end with PARAM_MAGIC. Multi-byte fields are
// little-endian and unaligned: read and write them with core/le.h.

// Tag at the end of every tagged settings block.
inline constexpr uint32_t PARAM_MAGIC = 0x12345678u;

enum { MAIN_SETTING_SIZE = 231 };

struct __attribute__((packed)) MainSetting {
    uint8_t version[4];        // 0: main setting version (this system writes 0)
    uint8_t boardId[4];        // 4: four characters, no terminator ("RQN7")
    uint8_t programVersion[4]; // 8: version of the program in flash
    uint8_t unused12;          // 12: written as 0
    uint8_t minToolVersion[4]; // 13: lowest updater version allowed to change settings
    uint8_t unused17;          // 17: written as 0
    uint8_t hasUpdateTool;     // 18: 1 when an update tool section is installed
    uint8_t voiceAlt;          // 19: program option
    uint8_t unused20;          // 20: written as 0
    uint8_t gpsSetB;           // 21: program option
    uint8_t voiceSetB;         // 22: program option
    uint8_t gpsSetC;           // 23: program option
    uint8_t voiceSetC;         // 24: program option; where the voice data keep their stamp
    uint8_t dataModeFlag;      // 25: data sections go with modeFlag 1 when this is 0
    uint8_t reserved26[33];    // 26: not interpreted; preserved on rewrite
    uint8_t flashSize[4];      // 59: flash size recorded at the last update
    uint8_t serverAddr[4];     // 63: server data area
    uint8_t serverSize[4];     // 67
    uint8_t updateToolAddr[4]; // 71: update tool section
    uint8_t updateToolSize[4]; // 75: 0 = none
    uint8_t voiceAddr[4];      // 79: voice data
    uint8_t voiceSize[4];      // 83
    uint8_t radarMuteAddr[4];  // 87: radar-mute data
    uint8_t radarMuteSize[4];  // 91
    uint8_t gpsAddr[4];        // 95: GPS (camera) data
    uint8_t gpsSize[4];        // 99
    uint8_t regionBase[4];     // 103: start of the data region
    uint8_t leadingSize[4];    // 107: area reserved at the start of the data region
    uint8_t gpsEnd[4];         // 111: end of the GPS data (end of all data)
    uint8_t trackAddr[4];      // 115: track data area
    uint8_t trackSize[4];      // 119
    uint8_t oledAddr[4];       // 123: OLED display data
    uint8_t oledSize[4];       // 127
    uint8_t reserved131[96];   // 131: not interpreted; preserved on rewrite
    uint8_t magic[4];          // 227: PARAM_MAGIC
};
static_assert(sizeof(MainSetting) == MAIN_SETTING_SIZE, "MainSetting is 231 bytes");

// ---- The settings pages ------------------------------------------------------
//
// The user settings pages as the device context keeps them: the ExtSetting
// block and three raw 256-byte pages. Texts are NUL-terminated GBK, zero-filled
// after the terminator; multi-byte values little-endian through core/le.h.

enum {
    EXT_SETTING_SIZE = 178,
    SETTINGS_PAGE_SIZE = 256,
};

// GPRS connection settings, stored as [checksum of the 178 bytes][178 bytes].
// The values are secrets of the device's connection: never logged or shown.
struct __attribute__((packed)) ExtSetting {
    char apn[50];      // 0: access point name
    char server[20];   // 50
    uint8_t port[4];   // 70: signed 32-bit
    char userName[50]; // 74
    char password[50]; // 124
    uint8_t magic[4];  // 174: PARAM_MAGIC
};
static_assert(sizeof(ExtSetting) == EXT_SETTING_SIZE, "ExtSetting is 178 bytes");

// The raw user-settings page, checksum word included; its layout (1 to 5) is
// detected when it is read.
struct ParamPage {
    uint8_t bytes[SETTINGS_PAGE_SIZE];
};
static_assert(sizeof(ParamPage) == SETTINGS_PAGE_SIZE, "ParamPage is 256 bytes");

// The page holding the client name at its start (GBK, ended by a NUL or by two
// 0xFF bytes of erased flash).
struct ClientPage {
    uint8_t bytes[SETTINGS_PAGE_SIZE];
};
static_assert(sizeof(ClientPage) == SETTINGS_PAGE_SIZE, "ClientPage is 256 bytes");

// The page after the ExtSetting page: not interpreted, only written back.
struct ReservedPage {
    uint8_t bytes[SETTINGS_PAGE_SIZE];
};
static_assert(sizeof(ReservedPage) == SETTINGS_PAGE_SIZE, "ReservedPage is 256 bytes");

// ---- The ParamPage's layouts --------------------------------------------------
//
// The ParamPage: the device's user-settings page in its five layouts. The
// layout fixes how many bytes from page byte 4 the checksum word (bytes 0..3)
// covers and where the PARAM_MAGIC tag sits; the offsets below are page
// offsets (checksum word included).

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

// Page offset of the PARAM_MAGIC tag of a layout: the tagged layouts 3..5
// keep it at the offset that equals their checksum length (170, 64, 111); -1
// for the untagged layouts and anything else.
inline constexpr int32_t ParamPage_tagOffset(int32_t layout) {
    return layout >= 3 && layout <= 5 ? static_cast<int32_t>(ParamPage_checksumLength(layout)) : -1;
}
