// The loaded update package: every section of a ".dkv" file in memory,
// deciphered as far as the updater ever deciphers it, with build dates.
//
// Every pointer of an UpdatePackage names a block of its own, taken with
// CoreAlloc and owned by the record; ClearUpdatePackage gives them all back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/calendar.h"

enum { PROGRAM_OPTION_COUNT = 13, PROVINCE_NAME_SIZE = 50, FIXED_PROVINCE_RECORD_SIZE = 12 };

// A data section. Absent: all zero.
struct PackageSection {
    CalendarTime date; // build date; zero when absent
    uint8_t* data;     // after the TEA decipher where it applies; owned
    uint32_t size;
    int32_t scrambled; // 1: data in running-key scrambled form
};

struct BootSection {
    uint8_t* data; // the boot loader, running-key scrambled; owned
    uint32_t size;
    int32_t scrambled;   // 1 once loaded
    int32_t writeOption; // handed to the flash writer with the image; 0 once loaded
};

struct UpdateToolSection {
    uint8_t* data; // owned
    uint32_t size;
    int32_t scrambled; // 0
};

// One program of the program section, in memory.
struct ProgramEntry {
    uint32_t boardId;    // four ASCII characters, compared as one 32-bit value
    uint32_t dataOffset; // image start, from the start of the program section
    uint32_t dataSize;
    uint8_t* image; // dataSize bytes, running-key scrambled; owned; null when dataSize is 0
    uint32_t options[PROGRAM_OPTION_COUNT]; // all 0 in the plain form
    uint8_t reserved[148];
    int32_t imageScrambled; // 1 once the image is loaded
};

struct ProgramSection {
    uint8_t* raw; // the whole section as stored; owned
    uint32_t rawSize;
    int32_t indexed; // 1: 60-byte indexed header and 220-byte entries; 0: plain form
    uint32_t entryCount;
    ProgramEntry* entries; // entryCount entries; owned; null when 0
};

struct ProvinceEntry {
    char name[PROVINCE_NAME_SIZE + 2]; // GBK, always terminated
    uint32_t recordCount;
    uint8_t* records; // recordCount * record size bytes; owned; null when recordCount is 0
};

// The fixed-record province data (12-byte records).
struct FixedProvinceSection {
    CalendarTime date;
    uint8_t* raw; // whole section after the TEA decipher where it applies; owned
    uint32_t rawSize;
    uint32_t stamp; // build time as stored, seconds since 1970
    uint32_t entryCount;
    ProvinceEntry* entries; // records already running-key unscrambled; owned
    uint8_t* block;         // never filled: null
    uint32_t blockSize;
    int32_t blockScrambled;
};

// The province data that the province merge works on.
struct ProvinceSection {
    CalendarTime date;
    uint8_t* raw; // whole section after the outer TEA decipher; owned
    uint32_t rawSize;
    uint32_t stamp;
    uint32_t aux; // copied into the merged block
    uint32_t recordSize;
    uint32_t entryCount;
    ProvinceEntry* entries; // records after the per-entry decipher, still record-scrambled
    uint8_t* block;         // merged province block; owned; filled by the merge only
    uint32_t blockSize;
    int32_t blockScrambled; // 0
};

struct UpdatePackage {
    uint8_t label[256]; // GBK, as in the directory (not necessarily terminated)
    BootSection boot;
    ProgramSection program;
    PackageSection radarMute;
    PackageSection gps1;
    PackageSection voice1;
    PackageSection voice2;
    UpdateToolSection updateTool;
    PackageSection oled;
    FixedProvinceSection provinceFixed;
    PackageSection voice3;
    PackageSection voice4;
    PackageSection voice5;
    PackageSection voice6;
    PackageSection gps2;
    PackageSection voice7;
    PackageSection voice8;
    PackageSection gps3;
    ProvinceSection provinceData;
    // Bit i (PackageSectionIndex) set: the directory lists section i with a
    // size, but its bytes do not all lie inside the file; it loaded as
    // absent. A package with any such section is damaged: the update refuses
    // it, `kvtool pkg inspect` shows it marked so.
    uint32_t damagedSections;
};

// Loads a package file. Null when the file cannot be opened, has no valid
// directory, or no memory is left for the record; a section that cannot be
// read is left empty and the others still load (one whose bytes lie outside
// the file is also marked in damagedSections). The caller owns the record:
// ClearUpdatePackage, then CoreFree (or FreeUpdatePackage).
UpdatePackage* LoadUpdatePackage(const char* path);

// The same over a package held in memory (the bytes are only read).
UpdatePackage* LoadUpdatePackageFromMemory(const uint8_t* data, uint32_t size);

// Releases every block the record owns and zeroes it, label included. Null is ignored.
void ClearUpdatePackage(UpdatePackage* package);

// ClearUpdatePackage, then CoreFree of the record itself. Null is ignored.
void FreeUpdatePackage(UpdatePackage* package);
