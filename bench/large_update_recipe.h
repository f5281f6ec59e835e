// The package of the update benchmarks: sections near their largest sizes
// (boot 32 KiB, program 60 KiB, radar mute 800 KiB, voice 2 MiB, GPS
// 5.1 MiB, update tool 128 KiB, OLED 256 KiB) with random contents, and a
// program for the board of the simulator's "p502-l5" preset, for a device of
// 16 MiB.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common_z85/program_lookup.h"
#include "package/package_writer.h"

struct LargeUpdateSection {
    int index;
    uint32_t size;
};
inline const LargeUpdateSection kLargeUpdateSections[] = {
    {PACKAGE_SECTION_BOOT, 32768},         {PACKAGE_SECTION_RADAR_MUTE, 819200},
    {PACKAGE_SECTION_VOICE1, 2097152},     {PACKAGE_SECTION_GPS1, 5382144},
    {PACKAGE_SECTION_UPDATE_TOOL, 131072}, {PACKAGE_SECTION_OLED, 262144},
};
inline constexpr uint32_t kLargeUpdateProgramSize = 61440;

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

inline PackageRecipe LargeUpdateRecipe() {
    PackageRecipe recipe;
    recipe.label = "Corvella/Tinhound benchmark";
    for (const LargeUpdateSection& s : kLargeUpdateSections) {
        recipe.sections[s.index] = RandomBytes(s.size, static_cast<uint32_t>(s.index + 1));
    }
    recipe.program.present = true;
    ProgramEntryRecipe entry;
    entry.boardId = BoardIdFromText("Z85A");
    entry.image = RandomBytes(kLargeUpdateProgramSize, 99);
    entry.options[PROGRAM_OPTION_SERVER_SIZE] = 0x10000;
    entry.options[PROGRAM_OPTION_PROGRAM_VERSION] = 425;
    entry.options[PROGRAM_OPTION_LAYOUT_502] = 1;
    entry.options[PROGRAM_OPTION_TRACK_SIZE] = 0x10000;
    entry.options[PROGRAM_OPTION_HAS_EXT_SETTING] = 1;
    entry.options[PROGRAM_OPTION_HAS_OLED] = 1;
    entry.options[PROGRAM_OPTION_DATA_MODE_FLAG] = 1;
    recipe.program.entries.push_back(entry);
    return recipe;
}
