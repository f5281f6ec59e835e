/*
 * Builds two fixed packages in memory and hands them out as byte vectors. Each maker fills a
 * recipe with patterned sections and program entries, and the package writer turns it into bytes.
 * The result is kept in a function-local static, so later calls return the same bytes. Nothing
 * here depends on fuzz input, which lets a crashing input replay against identical packages.
 */
#include "fuzz/device_packages.h"

#include <cstdlib>
#include <string>

#include "common_z85/program_lookup.h"
#include "net/brand_table.h"
#include "package/package_writer.h"
#include "package/province_table.h"

namespace {

// The bytes wrap at 256: seed 250 gives 250, 1, 8. As 7 is odd, the pattern repeats only after 256
// bytes, and two different seeds differ at every offset.
std::vector<uint8_t> Filled(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// The options are applied after the default version, so a list may replace it. The image's seed is
// the board name's first character: "KQ21", "KQ12" and "KQ10" share one pattern and differ only in
// length (300, 280, 260).
ProgramEntryRecipe Entry(const char* board, std::initializer_list<std::pair<int, uint32_t>> options,
                         uint32_t imageSize) {
    ProgramEntryRecipe e;
    e.boardId = BoardIdFromText(board);
    e.options[PROGRAM_OPTION_PROGRAM_VERSION] = 425;
    for (const auto& [index, value] : options) {
        e.options[index] = value;
    }
    e.image = Filled(imageSize, static_cast<uint8_t>(board[0]));
    return e;
}

std::vector<uint8_t> Build(const PackageRecipe& recipe) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!BuildPackageBytes(recipe, &bytes, &error)) {
        std::abort(); // the recipes below are valid
    }
    return bytes;
}

std::vector<uint8_t> MakeFull() {
    PackageRecipe r;
    r.label = BRAND_LABEL;
    r.sections[PACKAGE_SECTION_BOOT] = Filled(520, 1);
    r.sections[PACKAGE_SECTION_RADAR_MUTE] = Filled(304, 2);
    r.sections[PACKAGE_SECTION_UPDATE_TOOL] = Filled(264, 3);
    r.sections[PACKAGE_SECTION_OLED] = Filled(200, 4);
    const int voices[] = {PACKAGE_SECTION_VOICE1, PACKAGE_SECTION_VOICE2, PACKAGE_SECTION_VOICE3,
                          PACKAGE_SECTION_VOICE4, PACKAGE_SECTION_VOICE5, PACKAGE_SECTION_VOICE6,
                          PACKAGE_SECTION_VOICE7, PACKAGE_SECTION_VOICE8};
    // Each voice has its own size and seed, from 256 bytes with seed 10 to 704 bytes with seed 17,
    // so no two can be mistaken for each other.
    for (int i = 0; i < 8; ++i) {
        r.sections[voices[i]] = Filled(256 + 64 * static_cast<uint32_t>(i), 10 + i);
    }
    r.sections[PACKAGE_SECTION_GPS1] = Filled(600, 20);
    r.sections[PACKAGE_SECTION_GPS2] = Filled(680, 21);
    r.sections[PACKAGE_SECTION_GPS3] = Filled(760, 22);
    r.program.present = true;
    r.program.entries = {
        // The upper home, with server and track areas (a track of no whole
        // sectors is not erased), OLED, extension and GPS set C.
        Entry("TQ30",
              {{PROGRAM_OPTION_LAYOUT_502, 1},
               {PROGRAM_OPTION_SERVER_SIZE, 0x2000},
               {PROGRAM_OPTION_TRACK_SIZE, 0x1800},
               {PROGRAM_OPTION_HAS_OLED, 1},
               {PROGRAM_OPTION_HAS_EXT_SETTING, 1},
               {PROGRAM_OPTION_GPS_SET_C, 1}},
              400),
        // The lower home with the B sets and the other data mode.
        Entry("KQ21",
              {{PROGRAM_OPTION_SERVER_SIZE, 0x1000},
               {PROGRAM_OPTION_TRACK_SIZE, 0x3000},
               {PROGRAM_OPTION_GPS_SET_B, 1},
               {PROGRAM_OPTION_VOICE_SET_B, 1},
               {PROGRAM_OPTION_VOICE_ALT, 1},
               {PROGRAM_OPTION_DATA_MODE_FLAG, 1}},
              300),
        Entry("KQ12", {}, 280),
        Entry("KQ10", {{PROGRAM_OPTION_VOICE_SET_C, 1}}, 260),
        // Fixed layouts: by board name, and by option.
        Entry("RQN7", {{PROGRAM_OPTION_LAYOUT_502, 1}}, 320),
        Entry("HK08", {{PROGRAM_OPTION_FIXED_LAYOUT, 1}}, 240),
        // Looked up for a "Y67Q" device too.
        Entry("Y67W", {{PROGRAM_OPTION_LAYOUT_502, 1}, {PROGRAM_OPTION_TRACK_SIZE, 0x1000}}, 256),
    };
    r.provinceData.present = true;
    r.provinceData.stamp = 1717200000;
    r.provinceData.recordSize = 16;
    r.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
    for (int i = 0; i < 4; ++i) {
        ProvinceEntryRecipe e;
        e.name = kProvinceTable[i * 7];
        // The lengths are whole 16-byte records, 3, 8, 13 and 18 of them; the 16 must follow
        // recordSize above.
        e.records = Filled(16 * static_cast<uint32_t>(3 + 5 * i), static_cast<uint8_t>(40 + i));
        r.provinceData.entries.push_back(e);
    }
    return Build(r);
}

// No section or province data may be added: the device target aborts unless IsProgramOnlyPackage
// accepts the result.
std::vector<uint8_t> MakeProgramOnly() {
    PackageRecipe r;
    r.label = BRAND_LABEL;
    r.program.present = true;
    r.program.entries = {Entry("ZZ01", {{PROGRAM_OPTION_LAYOUT_502, 1}}, 700)};
    return Build(r);
}

} // namespace

// The device target calls this while initializing, so the build falls outside its per-input block
// count. The reference stays valid until the process exits.
const std::vector<uint8_t>& FuzzFullPackage() {
    static const std::vector<uint8_t> bytes = MakeFull();
    return bytes;
}

const std::vector<uint8_t>& FuzzProgramOnlyPackage() {
    static const std::vector<uint8_t> bytes = MakeProgramOnly();
    return bytes;
}
