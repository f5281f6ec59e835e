// The flash update plan and the program descriptor record.
//
// A WritePlan is the request and result record of one flash update: the
// caller zeroes it and sets the requests, the check (kv_flash_update.h) picks
// the sections for the device's program and gives them their addresses, and
// the write sends them. Section data pointers borrow the package's blocks:
// the plan is valid only while that package lives and is not cleared.
#pragma once

#include <cstdint>

// Requests are set by the caller; everything else is filled by the check.
struct WritePlan {
    int32_t writeBoot;       // caller: write the boot loader (required by a full update)
    int32_t writeProgram;    // caller: write the program; cleared when the board has none
    int32_t writeVoice;      // caller: write the voice data
    int32_t writeRadarMute;  // caller: write the radar-mute data
    int32_t writeGps;        // caller: write the GPS data
    int32_t writeUpdateTool; // caller: write the update tool
    int32_t writeOled;       // check: the program's hasOled option
    int32_t resetSettings;   // caller: erase the ParamPage sector at the end
    int32_t writeClientId;   // caller: rewrite the client page from the package label
    uint32_t boardOverride;  // caller: board to look up instead of the device's (0: the device's)
    int32_t provinceMode;    // caller: use the province variants of voice and GPS
    uint32_t leadingSize;    // caller: bytes reserved at the start of the data region

    int32_t layout502; // check: the device's flag, then the program's option 3
    int32_t voiceAlt;  // check: program options (0/1); voiceAlt, voiceSetB, gpsSetB and
    int32_t voiceSetB; //   dataModeFlag start from the device's MainSetting
    int32_t gpsSetB;
    int32_t gpsSetC;
    int32_t voiceSetC;
    int32_t dataModeFlag; // 0: data sections are sent with modeFlag 1

    const uint8_t* bootData; // check: the package's boot section
    uint32_t bootSize;
    int32_t bootScrambled;

    const uint8_t* programData; // check: the chosen program entry's image
    uint32_t programSize;
    int32_t programScrambled;

    uint32_t voiceAddr; // check: each chosen data section and its flash address
    const uint8_t* voiceData;
    uint32_t voiceSize;
    int32_t voiceScrambled;

    uint32_t radarMuteAddr;
    const uint8_t* radarMuteData;
    uint32_t radarMuteSize;
    int32_t radarMuteScrambled;

    uint32_t updateToolAddr;
    const uint8_t* updateToolData;
    uint32_t updateToolSize;
    int32_t updateToolScrambled;

    uint32_t oledAddr;
    const uint8_t* oledData;
    uint32_t oledSize;
    int32_t oledScrambled;

    uint32_t gpsAddr;
    const uint8_t* gpsData;
    uint32_t gpsSize;
    int32_t gpsScrambled;

    uint32_t requiredEnd; // check, on "does not fit": end address the data would need
                          // (0xFFFFFFFF when beyond 32 bits)
    uint32_t gpsRoom;     // check, on "does not fit": bytes from the GPS address to the end
                          // of flash (0 when the GPS address itself lies beyond it)

    int32_t verify; // caller: read back every area the check and the write wrote (erased
                    // areas included) right after writing it; a difference ends the update
    int32_t dryRun; // caller: the check only plans and writes nothing (no erase, no
                    // MainSetting); it compares the MainSetting it would write with the
                    // device's instead (KV_Machine_verifyPlan then compares the sections)

    // caller: when writeClientId is 0, put these 256 bytes back as the client
    // page (its sector erased first, the rest of it left erased) after the
    // settings reset: the device's own page, kept before an update that
    // damaged it (common_z85/own_pages.h). Null: the client page is not touched.
    const uint8_t* restoreClientPage;
};

// The program descriptor at 0x8000, written as one 256-byte page (0xFF after
// the record): the tag, the program size and the byte sum of the program in
// plain form. Little-endian.
struct __attribute__((packed)) AppFlagRecord {
    uint8_t magic[4]; // PARAM_MAGIC
    uint8_t size[4];  // program image bytes
    uint8_t sum[4];   // 32-bit sum of the unscrambled image bytes
};
static_assert(sizeof(AppFlagRecord) == 12, "AppFlagRecord is 12 bytes");
