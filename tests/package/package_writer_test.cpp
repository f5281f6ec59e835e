/*
 * Feeds recipes to the package builder and checks either the refusal with its message or the bytes
 * that come out. Several accepted recipes go through BuildOrFail and then LoadBytes, so the
 * builder is judged by what the reader finds in its output: entry counts, padded sizes, scrambled
 * records. Other tests compare raw bytes, on disk or at the start of the built file, or call the
 * build time and board id helpers directly. Each test makes its own recipe, so none depends on
 * another having run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/le.h"
#include "package/package_writer.h"
#include "package/record_scramble.h"
#include "tests/package/package_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

// Each row changes a default recipe until it has one reason to be refused. The row's `error` text
// must occur in the message, so a refusal that is worded for another rule fails the row.
TEST(PackageWriter, RefusesWhatTheReaderCouldNotTakeBack) {
    struct Case {
        const char* name;
        std::function<void(PackageRecipe*)> make;
        const char* error; // part of the message
    };
    const Case cases[] = {
        {"generation", [](PackageRecipe* s) { s->generation = 400; }, "generation"},
        {"label", [](PackageRecipe* s) { s->label.assign(257, 'L'); }, "label"},
        {"320 with voice 2",
         [](PackageRecipe* s) {
             s->generation = 320;
             s->sections[PACKAGE_SECTION_VOICE2] = {1, 2, 3, 4, 5, 6, 7, 8};
         },
         "voice2"},
        {"304 with province data",
         [](PackageRecipe* s) {
             s->generation = 304;
             s->provinceData.present = true;
         },
         "provinceData"},
        {"320 enciphered",
         [](PackageRecipe* s) {
             s->generation = 320;
             s->enciphered = true;
         },
         "enciphered"},
        {"boot over its limit",
         [](PackageRecipe* s) { s->sections[PACKAGE_SECTION_BOOT] = Pattern(32769, 1); }, "boot"},
        {"320 radar mute over its limit",
         [](PackageRecipe* s) {
             s->generation = 320;
             s->sections[PACKAGE_SECTION_RADAR_MUTE] = Pattern(819201, 1);
         },
         "radarMute"},
        {"province name too long",
         [](PackageRecipe* s) {
             s->provinceData.present = true;
             s->provinceData.recordSize = 16;
             s->provinceData.entries = {{std::string(51, 'n'), {}}};
         },
         "50 bytes"},
        {"partial records",
         [](PackageRecipe* s) {
             s->provinceFixed.present = true;
             s->provinceFixed.entries = {{"x", Pattern(13, 1)}};
         },
         "whole records"},
        {"record size 0",
         [](PackageRecipe* s) {
             s->provinceData.present = true;
             // The single entry keeps the "no entries" refusal out of the way; recordSize stays at
             // its default.
             s->provinceData.entries = {{"x", {}}};
         },
         "record size"},
        {"province data without entries", [](PackageRecipe* s) { s->provinceData.present = true; },
         "no entries"},
        {"plain records without room for the key",
         [](PackageRecipe* s) {
             s->provinceData.present = true;
             s->provinceData.recordSize = 6;
             s->provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
             // 12 bytes are two whole records of 6, so the whole-records rule is met and only the
             // minimum record size is left to fail.
             s->provinceData.entries = {{"x", Pattern(12, 1)}};
         },
         "at least 8"},
        {"partial TEA block",
         [](PackageRecipe* s) {
             s->enciphered = true;
             // 20 bytes are two 8-byte blocks and 4 bytes over.
             s->sections[PACKAGE_SECTION_GPS2] = Pattern(20, 1);
         },
         "8-byte blocks"},
        {"partial TEA record block",
         [](PackageRecipe* s) {
             s->enciphered = true;
             s->provinceData.present = true;
             s->provinceData.recordSize = 12;
             // One whole record of 12 bytes, which is still no multiple of 8. The padding test
             // below shows provinceFixed taking 12 bytes of records when enciphered, so the two
             // province sections differ here.
             s->provinceData.entries = {{"x", Pattern(12, 1)}};
         },
         "8-byte blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRecipe recipe;
        c.make(&recipe);
        // A recognisable value, so that a builder that clears or partly fills the output before it
        // refuses is noticed.
        std::vector<uint8_t> out = {42};
        std::string error;
        EXPECT_EQ(BuildPackageBytes(recipe, &out, &error), 0);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(out, std::vector<uint8_t>{42}); // untouched
    }
}

// The 74 bytes grow to the next multiple of 8, which is 80, and rawSize reports the padded length.
// The reader must still find one entry with its records intact and not take the 6 padding bytes
// for more data.
TEST(PackageWriter, EncipheredProvinceSectionsArePaddedToWholeBlocks) {
    PackageRecipe recipe;
    recipe.enciphered = true;
    recipe.provinceFixed.present = true;
    recipe.provinceFixed.stamp = kProvinceStamp;
    recipe.provinceFixed.entries = {{"\xB1\xB1\xBE\xA9", Pattern(12, 1)}}; // 8 + 54 + 12 = 74 bytes
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->provinceFixed.rawSize, 80u);
    ASSERT_EQ(p->provinceFixed.entryCount, 1u);
    EXPECT_EQ(Bytes(p->provinceFixed.entries[0].records, 12), Pattern(12, 1));
}

// Records given in the clear come back with their first 8 bytes record-
// scrambled and the rest as given, enciphered or not.
TEST(PackageWriter, PlainProvinceRecordsAreStoredRecordScrambled) {
    for (bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered);
        PackageRecipe recipe;
        recipe.enciphered = enciphered;
        recipe.provinceData.present = true;
        recipe.provinceData.recordSize = 24;
        recipe.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
        std::vector<uint8_t> plain = Pattern(24 * 3, 5);
        recipe.provinceData.entries = {{"\xB1\xB1\xBE\xA9", plain}, {"\xC9\xCF\xBA\xA3", {}}};
        PackagePtr p = LoadBytes(BuildOrFail(recipe));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->provinceData.entryCount, 2u);
        std::vector<uint8_t> want = plain;
        // Each 24-byte record is scrambled on its own from its first byte, so the 72 bytes take
        // three calls.
        for (size_t r = 0; r < want.size(); r += 24) {
            RecordScramble(want.data() + r);
        }
        // Without this, a scramble that changes nothing would let the next comparison pass.
        EXPECT_NE(want, plain);
        EXPECT_EQ(Bytes(p->provinceData.entries[0].records, 72), want);

        recipe.provinceData.recordForm = PROVINCE_RECORDS_STORED;
        recipe.provinceData.entries[0].records = want;
        // Scrambled records passed as STORED must build the same file as clear records passed as
        // PLAIN. The lambda works on a copy, so `recipe` keeps the STORED form whichever argument
        // is evaluated first.
        EXPECT_EQ(BuildOrFail(recipe), BuildOrFail([&] {
                      PackageRecipe plainRecipe = recipe;
                      plainRecipe.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
                      plainRecipe.provinceData.entries[0].records = plain;
                      return plainRecipe;
                  }()));
    }
}

// An offset of -1 marks a section without a plain build time; SetPlainBuildTime must then return
// 0. For the others it returns 1 and leaves the time little-endian at the offset.
TEST(PackageWriter, BuildTimePlaces) {
    const struct {
        int index;
        int offset;
    } cases[] = {
        {PACKAGE_SECTION_VOICE1, 4},   {PACKAGE_SECTION_VOICE6, 4},
        {PACKAGE_SECTION_VOICE7, 0},   {PACKAGE_SECTION_RADAR_MUTE, 0},
        {PACKAGE_SECTION_GPS2, 0},     {PACKAGE_SECTION_OLED, 0},
        {PACKAGE_SECTION_BOOT, -1},    {PACKAGE_SECTION_UPDATE_TOOL, -1},
        {PACKAGE_SECTION_PROGRAM, -1}, {PACKAGE_SECTION_PROVINCE_DATA, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PackageSectionName(c.index));
        EXPECT_EQ(PackageBuildTimeOffset(c.index), c.offset);
        std::vector<uint8_t> v(8, 0);
        EXPECT_EQ(SetPlainBuildTime(c.index, &v, 0x01020304u), c.offset >= 0 ? 1 : 0);
        if (c.offset >= 0) {
            EXPECT_EQ(LoadLe32(v.data() + c.offset), 0x01020304u);
        }
    }
    // The time of this section takes bytes 4 to 7, so 8 bytes are the least that can hold it and 7
    // must be refused.
    std::vector<uint8_t> tooShort(7, 0);
    EXPECT_EQ(SetPlainBuildTime(PACKAGE_SECTION_VOICE1, &tooShort, 1), 0);
}

// The first character lands in the lowest byte: "AB" gives 0x41 | 0x42 << 8 = 0x4241, with the
// unused high bytes zero. A null text gives 0.
TEST(PackageWriter, BoardIdKeepsTheCharactersInFileOrder) {
    uint32_t id = BoardIdFromText("Z85A");
    uint8_t b[4];
    StoreLe32(b, id);
    EXPECT_EQ(std::memcmp(b, "Z85A", 4), 0);
    EXPECT_EQ(BoardIdFromText("AB"), 0x4241u);
    EXPECT_EQ(BoardIdFromText(nullptr), 0u);
}

TEST(PackageWriter, PlainProgramFormKeepsNoOptions) {
    PackageRecipe recipe = GoldenSpec304();
    recipe.program.entries[0].options[3] = 9; // not stored in the plain form
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->program.indexed, 0);
    ASSERT_EQ(p->program.entryCount, 2u);
    EXPECT_EQ(p->program.entries[0].options[3], 0u);
    // The recipe holds the image in the clear, while the loaded package points at the scrambled
    // form.
    EXPECT_EQ(Bytes(p->program.entries[1].image, p->program.entries[1].dataSize),
              Scrambled(recipe.program.entries[1].image));
}

TEST(PackageWriter, WritesTheFileOrSaysWhyNot) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(WritePackageFile(GoldenSpec320(), dir.file("a.dkv").c_str(), &error), 1) << error;
    std::string bytes = ReadWholeFile(dir.file("a.dkv"));
    std::vector<uint8_t> want = BuildOrFail(GoldenSpec320());
    EXPECT_EQ(bytes, std::string(want.begin(), want.end()));
    // The parent directories do not exist, so creating the file fails and the message has to say
    // so.
    EXPECT_EQ(WritePackageFile(GoldenSpec320(), dir.file("no/such/dir.dkv").c_str(), &error), 0);
    EXPECT_NE(error.find("cannot create"), std::string::npos);
}

// The recipe is enciphered, yet the 64 bytes come out unchanged, so `stored` bypasses the cipher.
// No other section is set, and the test expects these bytes at the very start of the file.
TEST(PackageWriter, StoredBytesReplaceASectionAsGiven) {
    PackageRecipe recipe;
    recipe.enciphered = true;
    recipe.stored[PACKAGE_SECTION_GPS1] = Pattern(64, 2);
    std::vector<uint8_t> file = BuildOrFail(recipe);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 64), Pattern(64, 2));
}

} // namespace
