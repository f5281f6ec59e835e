// Finding the program of a package for a board, and what a program entry
// says about the flash layout. Board identifiers are four ASCII characters
// compared as one 32-bit value (the bytes in flash order, little-endian).
#pragma once

#include <cstdint>

#include "package/update_package.h"

// The board word of four characters, as ProgramEntry.boardId holds it.
constexpr uint32_t BoardId_fromText(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Indexes of the program options (ProgramEntry.options).
enum {
    PROGRAM_OPTION_SERVER_SIZE = 0,
    PROGRAM_OPTION_VOICE_ALT = 1,
    PROGRAM_OPTION_PROGRAM_VERSION = 2,
    PROGRAM_OPTION_LAYOUT_502 = 3,
    PROGRAM_OPTION_VOICE_SET_B = 4,
    PROGRAM_OPTION_GPS_SET_B = 5,
    PROGRAM_OPTION_FIXED_LAYOUT = 6,
    PROGRAM_OPTION_TRACK_SIZE = 7,
    PROGRAM_OPTION_HAS_EXT_SETTING = 8,
    PROGRAM_OPTION_HAS_OLED = 9,
    PROGRAM_OPTION_GPS_SET_C = 10,
    PROGRAM_OPTION_VOICE_SET_C = 11,
    PROGRAM_OPTION_DATA_MODE_FLAG = 12,
};

// The entry for `boardId`: none without entries; the only entry, whatever its
// board, when there is exactly one; otherwise the first entry in package
// order whose board equals `boardId`, or "Y67W" when "Y67Q" is wanted. Null
// when none matches (or for a null package).
const ProgramEntry* KV_Machine_findProgramEntry(const UpdatePackage* package, uint32_t boardId);

// 1 when the entry's data sections live at fixed places: its fixedLayout
// option is nonzero or its board is "RQN7", "RQN5", "RQN3", "RQN8", "Y63F"
// or "LTV6"; else 0.
int KV_Machine_isFixedLayoutProgram(const ProgramEntry* entry);
