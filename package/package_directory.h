// The directory at the end of a ".dkv" package: where each section lies.
//
// Three generations exist (520, 320 and 304 bytes); all are stored scrambled
// with kDirectoryKey and read into one normalised 520-byte record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_stream.h"

// Sections in the order of the directory's section table.
enum PackageSectionIndex {
    PACKAGE_SECTION_BOOT = 0,
    PACKAGE_SECTION_PROGRAM = 1,
    PACKAGE_SECTION_RADAR_MUTE = 2,
    PACKAGE_SECTION_VOICE1 = 3,
    PACKAGE_SECTION_GPS1 = 4,
    PACKAGE_SECTION_UPDATE_TOOL = 5,
    PACKAGE_SECTION_VOICE2 = 6,
    PACKAGE_SECTION_PROVINCE_FIXED = 7,
    PACKAGE_SECTION_VOICE3 = 8,
    PACKAGE_SECTION_VOICE4 = 9,
    PACKAGE_SECTION_VOICE5 = 10,
    PACKAGE_SECTION_VOICE6 = 11,
    PACKAGE_SECTION_GPS2 = 12,
    PACKAGE_SECTION_OLED = 13,
    PACKAGE_SECTION_VOICE7 = 14,
    PACKAGE_SECTION_GPS3 = 15,
    PACKAGE_SECTION_VOICE8 = 16,
    PACKAGE_SECTION_PROVINCE_DATA = 17,
    PACKAGE_SECTION_COUNT = 18,
};

// Sections that the two older generations carry: boot, program, radar mute,
// voice 1 and GPS 1.
enum { PACKAGE_OLD_SECTION_COUNT = 5 };

enum : uint32_t {
    PACKAGE_MAGIC_PLAIN = 0x12345678u,      // no section is enciphered
    PACKAGE_MAGIC_ENCIPHERED = 0x12345679u, // the TEA sections are enciphered
};

// Directory sizes on disk, also used as generation numbers.
enum {
    PACKAGE_DIRECTORY_520 = 520,
    PACKAGE_DIRECTORY_320 = 320,
    PACKAGE_DIRECTORY_304 = 304,
};

// Size limits checked by the directory reader.
enum : uint32_t {
    PACKAGE_BOOT_LIMIT = 32768,        // every generation
    PACKAGE_RADAR_MUTE_LIMIT = 819200, // 320 and 304
    PACKAGE_VOICE1_LIMIT = 2097152,    // 320 and 304
    PACKAGE_GPS1_LIMIT = 5382144,      // 320 and 304
};

#pragma pack(push, 1)

struct PackageSectionSpan {
    uint32_t offset; // absolute file offset
    uint32_t size;   // bytes; 0: the section is absent
};

// Normalised directory, in the layout of the 520-byte generation (values in
// host order). Fields that a generation lacks are zero.
struct PackageDirectory {
    uint32_t length;        // 516 in the 520-byte generation
    uint32_t formatVersion; // >= 5: voice 2, 4 and 6 are read; 3 and 1 for the older generations
    uint8_t label[256];     // GBK text, not necessarily terminated
    PackageSectionSpan sections[PACKAGE_SECTION_COUNT];
    uint8_t reserved[104];
    uint32_t magic; // PACKAGE_MAGIC_*; 0 for the older generations
    uint32_t checksum;
};

#pragma pack(pop)

static_assert(sizeof(PackageSectionSpan) == 8);
static_assert(sizeof(PackageDirectory) == 520);
static_assert(offsetof(PackageDirectory, label) == 8);
static_assert(offsetof(PackageDirectory, sections) == 264);
static_assert(offsetof(PackageDirectory, magic) == 512);

// XORs byte k with kDirectoryKey[k % 8]; its own inverse.
void UnscrambleDirectory(uint8_t* buffer, uint32_t length);

// Finds the directory at the end of the stream (520, then 320, then 304
// bytes), checks and normalises it into *out. 1 found; 0 none (out zeroed).
// The stream's size operation must give the whole length. The position is
// restored in both cases.
int ReadPackageDirectory(ByteStream* stream, PackageDirectory* out);

// Generation of a normalised record: 520 (magic set), 320 (formatVersion 3)
// or 304.
int PackageDirectoryGeneration(const PackageDirectory* dir);

// 1 when the section's data are TEA-enciphered in this package.
int PackageSectionEnciphered(const PackageDirectory* dir, int index);

// 1 when the reader takes the section: its size is not 0 and, for voice 2, 4
// and 6, formatVersion is at least 5.
int PackageSectionRead(const PackageDirectory* dir, int index);

// Short name of a section ("boot", "radarMute", "voice3", "provinceData"...);
// "" for an index out of range.
const char* PackageSectionName(int index);
