/*
 * Makes the packages that the tests load, with contents that depend on fixed seeds. Pattern
 * produces the bytes, the recipe functions arrange them in a PackageRecipe, BuildOrFail has the
 * writer turn that into file bytes, and LoadBytes hands those to the loader. EditDirectory works
 * between these last two steps, on the finished file. Scrambled and Bytes supply the two sides of
 * a comparison: the form expected after scrambling and the bytes a loaded section holds.
 */
#include "tests/package/package_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/byte_stream.h"
#include "package/running_key.h"

// Steps a linear congruential generator modulo 2^32 and keeps bits 16 to 23, because the low bits
// of such a generator repeat after short periods. Other constants here would change the bytes of
// the golden packages.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// Works on its own copy, so the caller's plain bytes stay as they were. The state starts afresh on
// each call, so a buffer must be passed whole and not in pieces.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> plain) {
    RunningKeyState state;
    RunningKeyStateReset(&state);
    RunningKeyStateScramble(&state, plain.data(), static_cast<uint32_t>(plain.size()));
    return plain;
}

std::vector<uint8_t> ProvinceRecords(uint32_t count, uint32_t recordSize, uint32_t seed) {
    // The cast widens count first, so the product is formed in size_t.
    return Pattern(static_cast<size_t>(count) * recordSize, seed);
}

namespace {

// The index is part of the seed, so sections differ and a mix-up between two of them shows.
std::vector<uint8_t> Section(int index, size_t size, uint32_t time) {
    std::vector<uint8_t> v = Pattern(size, 100u + static_cast<uint32_t>(index));
    SetPlainBuildTime(index, &v, time);
    return v;
}

} // namespace

PackageRecipe FullRecipe(bool enciphered) {
    PackageRecipe s;
    s.label = "CORVELLA-TEST";
    s.formatVersion = 5;
    s.enciphered = enciphered;
    s.sections[PACKAGE_SECTION_BOOT] = Pattern(1024, 1);
    // Sizes: TEA sections in whole blocks; others odd on purpose.
    const struct {
        int index;
        size_t size;
    } data[] = {
        {PACKAGE_SECTION_RADAR_MUTE, 808}, {PACKAGE_SECTION_VOICE1, 1001},
        {PACKAGE_SECTION_GPS1, 2048},      {PACKAGE_SECTION_UPDATE_TOOL, 333},
        {PACKAGE_SECTION_VOICE2, 402},     {PACKAGE_SECTION_VOICE3, 403},
        {PACKAGE_SECTION_VOICE4, 404},     {PACKAGE_SECTION_VOICE5, 405},
        {PACKAGE_SECTION_VOICE6, 406},     {PACKAGE_SECTION_GPS2, 1600},
        {PACKAGE_SECTION_OLED, 513},       {PACKAGE_SECTION_VOICE7, 407},
        {PACKAGE_SECTION_GPS3, 96},        {PACKAGE_SECTION_VOICE8, 408},
    };
    for (const auto& d : data) {
        s.sections[d.index] = Section(d.index, d.size, kSectionTime);
    }
    s.program.present = true;
    s.program.indexed = true;
    ProgramEntryRecipe a;
    a.boardId = BoardIdFromText("Z85A");
    for (int i = 0; i < PROGRAM_OPTION_COUNT; ++i) {
        // Each option has its own value, so one stored at the wrong index is noticed.
        a.options[i] = 100u + static_cast<uint32_t>(i);
    }
    a.image = Pattern(3000, 7);
    ProgramEntryRecipe b;
    b.boardId = BoardIdFromText("Z85B");
    // 0x10000 needs 17 bits; cut to 16 bits it would read back as 0.
    b.options[0] = 0x10000;
    b.options[7] = 2;
    b.image = Pattern(1501, 8);
    s.program.entries = {a, b};

    s.provinceFixed.present = true;
    s.provinceFixed.stamp = kProvinceStamp;
    // Fixed records take 12 bytes, so 12 * 5 bytes are five records.
    s.provinceFixed.entries = {{"\xB1\xB1\xBE\xA9", Pattern(12 * 5, 20)},  // 北京
                               {"\xC9\xCF\xBA\xA3", {}},                   // 上海
                               {"\xCC\xEC\xBD\xF2", Pattern(12 * 3, 21)}}; // 天津
    s.provinceData.present = true;
    s.provinceData.stamp = kProvinceStamp;
    s.provinceData.aux = 0xA5A50001u;
    s.provinceData.recordSize = 16;
    // The second argument has to agree with recordSize: 4 records of 16 bytes give 64 bytes.
    s.provinceData.entries = {{"\xB1\xB1\xBE\xA9", ProvinceRecords(4, 16, 30)},
                              {"\xD6\xD8\xC7\xEC", {}},                          // 重庆
                              {"\xB9\xE3\xB6\xAB", ProvinceRecords(7, 16, 31)}}; // 广东
    return s;
}

std::vector<uint8_t> BuildOrFail(const PackageRecipe& recipe) {
    std::vector<uint8_t> out;
    std::string error;
    // EXPECT, because ASSERT can't be used in a function that returns a value. After a failure the
    // test runs on with whatever out holds.
    EXPECT_EQ(BuildPackageBytes(recipe, &out, &error), 1) << error;
    return out;
}

// Holds null when loading fails, so callers check it first. Many callers pass a temporary vector,
// so the package must not point into bytes.
PackagePtr LoadBytes(const std::vector<uint8_t>& bytes) {
    return PackagePtr(
        LoadUpdatePackageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// The directory ends the file and is overwritten in place, so the file keeps its length. A failed
// ASSERT leaves this function but not the calling test.
void EditDirectory(std::vector<uint8_t>* file, int generation,
                   const std::function<void(PackageDirectory*)>& edit) {
    ByteStream stream;
    ASSERT_EQ(OpenMemoryStream(&stream, file->data(), static_cast<int32_t>(file->size())), 1);
    StreamSeek(&stream, static_cast<int32_t>(file->size()));
    PackageDirectory dir;
    int found = ReadPackageDirectory(&stream, &dir);
    // Released before the asserts, which would otherwise return with the stream still open.
    ReleaseStream(&stream);
    ASSERT_EQ(found, 1);
    // A directory encoded for another generation could differ in length, and the copy to the tail
    // would then start at the wrong byte.
    ASSERT_EQ(PackageDirectoryGeneration(&dir), generation);
    edit(&dir);
    std::vector<uint8_t> encoded = EncodePackageDirectory(dir, generation);
    std::memcpy(file->data() + file->size() - encoded.size(), encoded.data(), encoded.size());
}

PackageRecipe GoldenSpec520() {
    PackageRecipe s;
    s.label = "CORVELLA \xB2\xE2\xCA\xD4"; // "测试"
    s.formatVersion = 5;
    s.enciphered = true;
    s.sections[PACKAGE_SECTION_BOOT] = Pattern(64, 1);
    s.sections[PACKAGE_SECTION_RADAR_MUTE] = Section(PACKAGE_SECTION_RADAR_MUTE, 24, kSectionTime);
    s.sections[PACKAGE_SECTION_VOICE2] = Section(PACKAGE_SECTION_VOICE2, 20, kSectionTime);
    s.sections[PACKAGE_SECTION_GPS1] = Section(PACKAGE_SECTION_GPS1, 40, kSectionTime);
    s.sections[PACKAGE_SECTION_OLED] = Section(PACKAGE_SECTION_OLED, 21, kSectionTime);
    s.sections[PACKAGE_SECTION_GPS3] = Section(PACKAGE_SECTION_GPS3, 16, kSectionTime);
    s.program.present = true;
    s.program.indexed = true;
    ProgramEntryRecipe a;
    a.boardId = BoardIdFromText("Z85A");
    for (int i = 0; i < PROGRAM_OPTION_COUNT; ++i) {
        a.options[i] = static_cast<uint32_t>(i + 1);
    }
    a.image = Pattern(48, 7);
    s.program.entries = {a};
    s.provinceFixed.present = true;
    s.provinceFixed.stamp = kProvinceStamp;
    // 24 bytes are two 12-byte records.
    s.provinceFixed.entries = {{"\xB1\xB1\xBE\xA9", Pattern(24, 20)}};
    s.provinceData.present = true;
    s.provinceData.stamp = kProvinceStamp;
    s.provinceData.aux = 7;
    s.provinceData.recordSize = 16;
    s.provinceData.entries = {{"\xB9\xE3\xB6\xAB", ProvinceRecords(2, 16, 31)},
                              {"\xC9\xCF\xBA\xA3", {}}};
    return s;
}

// Fills boot, three data sections and an indexed program; enciphered and formatVersion keep the
// recipe's defaults.
PackageRecipe GoldenSpec320() {
    PackageRecipe s;
    s.generation = PACKAGE_DIRECTORY_320;
    s.label = "TINHOUND";
    s.sections[PACKAGE_SECTION_BOOT] = Pattern(32, 2);
    s.sections[PACKAGE_SECTION_RADAR_MUTE] = Section(PACKAGE_SECTION_RADAR_MUTE, 12, kSectionTime);
    s.sections[PACKAGE_SECTION_VOICE1] = Section(PACKAGE_SECTION_VOICE1, 10, kSectionTime);
    s.sections[PACKAGE_SECTION_GPS1] = Section(PACKAGE_SECTION_GPS1, 17, kSectionTime);
    s.program.present = true;
    s.program.indexed = true;
    ProgramEntryRecipe a;
    a.boardId = BoardIdFromText("T320");
    a.options[2] = 425;
    a.image = Pattern(20, 9);
    s.program.entries = {a};
    return s;
}

PackageRecipe GoldenSpec304() {
    PackageRecipe s;
    s.generation = PACKAGE_DIRECTORY_304;
    s.label = "CORVELLA";
    s.sections[PACKAGE_SECTION_BOOT] = Pattern(16, 3);
    s.sections[PACKAGE_SECTION_GPS1] = Section(PACKAGE_SECTION_GPS1, 8, kSectionTime);
    s.program.present = true;
    // The entries are written in the form without an index, and no options are set for them.
    s.program.indexed = false;
    ProgramEntryRecipe a;
    a.boardId = BoardIdFromText("P304");
    a.image = Pattern(12, 10);
    ProgramEntryRecipe b;
    b.boardId = BoardIdFromText("Q304");
    b.image = Pattern(9, 11);
    s.program.entries = {a, b};
    return s;
}

// Null gives an empty vector whatever the size, so an entry without records compares equal to an
// empty recipe vector.
std::vector<uint8_t> Bytes(const uint8_t* data, uint32_t size) {
    if (data == nullptr) {
        return {};
    }
    return std::vector<uint8_t>(data, data + size);
}
