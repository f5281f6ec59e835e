// The producer side of the ".dkv" format: makes package files from a plain
// description, for tests, fixtures, the demo and vendors.
//
// Sections are given in plain form (what the device finally holds); the
// writer applies the stored transforms (running-key scramble of boot,
// program images, GPS 1, GPS 2, OLED and fixed-province record blocks; record
// scramble of plain province data records; TEA encipher of the TEA sections
// when enciphered; directory scramble), so that LoadUpdatePackage gives back
// exactly these contents. Producer-side tool:
// standard containers, results 1/0 with a one-line reason, no exceptions
// escape. Any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/package_directory.h"
#include "package/update_package.h"

struct ProgramEntryRecipe {
    uint32_t boardId = 0; // four ASCII characters; see BoardIdFromText
    uint32_t options[PROGRAM_OPTION_COUNT] = {};
    std::vector<uint8_t> image; // plain program image
};

struct ProgramRecipe {
    bool present = false; // false: no program section
    bool indexed = true;  // indexed header and 220-byte entries; false: count and 16-byte entries
    std::vector<ProgramEntryRecipe> entries; // the plain form keeps no options
};

struct ProvinceEntryRecipe {
    std::string name;             // GBK, at most 50 bytes
    std::vector<uint8_t> records; // a whole number of records (record count = size / record size)
};

// Fixed-record province data: records given plain, 12 bytes each.
struct FixedProvinceRecipe {
    bool present = false;
    uint32_t stamp = 0; // build time, seconds since 1970
    std::vector<ProvinceEntryRecipe> entries;
};

// How the records of the province data are given.
enum ProvinceRecordForm {
    PROVINCE_RECORDS_STORED, // first 8 bytes already record-scrambled; stored as given
    PROVINCE_RECORDS_PLAIN,  // in the clear; the writer record-scrambles the first 8 bytes
};

// Province data: recordSize bytes a record.
struct ProvinceDataRecipe {
    bool present = false;
    uint32_t stamp = 0;
    uint32_t aux = 0;
    uint32_t recordSize = 0;
    ProvinceRecordForm recordForm = PROVINCE_RECORDS_STORED; // plain needs recordSize >= 8
    std::vector<ProvinceEntryRecipe> entries;
};

struct PackageRecipe {
    int generation = PACKAGE_DIRECTORY_520; // 520, 320 or 304
    std::string label;                      // GBK, at most 256 bytes
    uint32_t formatVersion = 5;             // 520 only (the others imply 3 and 1)
    bool enciphered = false;                // 520 only: magic 0x12345679
    // Plain contents of the boot and data sections, by PackageSectionIndex;
    // empty: absent. The program and province slots are not used.
    std::vector<uint8_t> sections[PACKAGE_SECTION_COUNT];
    ProgramRecipe program;
    FixedProvinceRecipe provinceFixed;
    ProvinceDataRecipe provinceData;
    // Bytes stored exactly as given in place of a section (no transform), for
    // damaged or hand-made sections; takes precedence over the above.
    std::optional<std::vector<uint8_t>> stored[PACKAGE_SECTION_COUNT];
    // A TEA piece that is not a whole number of 8-byte blocks cannot come back
    // in full; such a piece is refused unless this is set, in which case its
    // tail is stored as TeaEncipherBuffer leaves it.
    bool allowPartialTeaBlock = false;
};

// "Z85A" -> the boardId whose bytes in file order are 'Z','8','5','A'. Texts
// shorter than 4 characters are padded with zero bytes.
uint32_t BoardIdFromText(const char* text);

// Offset of the build time in a section's plain content: 4 for voice 1 to 6,
// 0 for radar mute, voice 7 and 8, GPS 1 to 3 and OLED; -1 for sections that
// carry none (boot, program, update tool, the province sections keep a stamp).
int PackageBuildTimeOffset(int index);

// Puts `seconds` at the section kind's build-time place of `plain`. 0 when
// the kind has none or the content is too short to hold it.
int SetPlainBuildTime(int index, std::vector<uint8_t>* plain, uint32_t seconds);

// The whole file. 1 done; 0 with *error set (out unchanged) when the PackageRecipe
// cannot be stored: a generation other than 520/320/304, a label over 256
// bytes, sections that the generation lacks or over its limits, enciphering
// outside the 520 generation, a province name over 50 bytes, records that are
// not whole records, plain province records under 8 bytes, or a partial TEA
// block without allowPartialTeaBlock.
int BuildPackageBytes(const PackageRecipe& recipe, std::vector<uint8_t>* out, std::string* error);

// BuildPackageBytes and writes the file. 0 with *error also when it cannot be written.
int WritePackageFile(const PackageRecipe& recipe, const char* path, std::string* error);

// The stored form of a directory record for `generation`: length word and
// checksum set, fields the generation lacks dropped, scrambled. The magic and
// the spans are taken as given, so tests can make any directory.
std::vector<uint8_t> EncodePackageDirectory(const PackageDirectory& dir, int generation);
