// The MainSetting: the on-flash block that identifies the installed program
// and locates every data section. On flash it sits in a 256-byte page as
// [checksum u32][231 bytes][21 bytes not used]; the checksum is the byte sum
// of the 231 bytes, which end with PARAM_MAGIC. Multi-byte fields are
// little-endian and unaligned: read and write them with core/le.h.
#pragma once

#include <cstdint>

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
