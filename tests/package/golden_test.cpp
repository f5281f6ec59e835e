// Small committed packages that pin the byte format: keys, directory layouts,
// section transforms. A change of any of them fails here. With
// KV_REGENERATE_FIXTURES=1 in the environment the files (and the fuzz seeds)
// are written again from the recipes below instead of compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "package/package_writer.h"
#include "tests/package/package_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

// The two literals are joined at compile time, so KV_SOURCE_DIR must be defined as a string
// literal.
const std::string kGoldenDir = KV_SOURCE_DIR "/tests/package/golden/";

bool Regenerating() {
    const char* v = std::getenv("KV_REGENERATE_FIXTURES");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Builds the recipe and compares it byte for byte with the stored file. When regenerating, the
// file is written first and then goes through the same comparison, which also proves that the
// write arrived.
void CheckGolden(const char* name, const PackageRecipe& recipe) {
    std::vector<uint8_t> built = BuildOrFail(recipe);
    std::string path = kGoldenDir + name;
    if (Regenerating()) {
        ASSERT_TRUE(WriteWholeFile(path, std::string(built.begin(), built.end())));
    }
    std::string stored = ReadWholeFile(path);
    // An empty result is reported with the path, which is easier to read than a comparison of a
    // whole package with nothing.
    ASSERT_FALSE(stored.empty()) << path;
    EXPECT_EQ(stored, std::string(built.begin(), built.end())) << name << " changed";
}

// Stands before the reading tests because GoogleTest runs a suite in order of definition unless
// shuffled. In a regenerating run the files are then rewritten before they are loaded.
TEST(GoldenPackage, WriterReproducesTheCommittedFiles) {
    CheckGolden("gen520_enciphered.dkv", GoldenSpec520());
    CheckGolden("gen320.dkv", GoldenSpec320());
    CheckGolden("gen304_plain_program.dkv", GoldenSpec304());
}

TEST(GoldenPackage, Reads520Enciphered) {
    PackagePtr p(LoadUpdatePackage((kGoldenDir + "gen520_enciphered.dkv").c_str()));
    ASSERT_NE(p, nullptr);
    PackageRecipe recipe = GoldenSpec520();
    EXPECT_STREQ(reinterpret_cast<const char*>(p->label), "CORVELLA \xB2\xE2\xCA\xD4");
    // The radar mute and second voice sections are expected exactly as in the recipe, while the
    // first GPS and OLED sections are expected in their Scrambled form. A change to which sections
    // are transformed fails here.
    EXPECT_EQ(Bytes(p->radarMute.data, p->radarMute.size),
              recipe.sections[PACKAGE_SECTION_RADAR_MUTE]);
    EXPECT_EQ(Bytes(p->gps1.data, p->gps1.size), Scrambled(recipe.sections[PACKAGE_SECTION_GPS1]));
    EXPECT_EQ(Bytes(p->oled.data, p->oled.size), Scrambled(recipe.sections[PACKAGE_SECTION_OLED]));
    EXPECT_EQ(Bytes(p->voice2.data, p->voice2.size), recipe.sections[PACKAGE_SECTION_VOICE2]);
    EXPECT_EQ(p->gps3.date.year, 2024);
    EXPECT_EQ(p->voice2.date.month, 5);
    // The entry count is asserted before indexing, so a short list stops the test and is not read
    // past its end.
    ASSERT_EQ(p->program.entryCount, 1u);
    EXPECT_EQ(p->program.entries[0].boardId, BoardIdFromText("Z85A"));
    EXPECT_EQ(p->program.entries[0].options[12], 13u);
    ASSERT_EQ(p->provinceFixed.entryCount, 1u);
    EXPECT_EQ(Bytes(p->provinceFixed.entries[0].records, 24), Pattern(24, 20));
    ASSERT_EQ(p->provinceData.entryCount, 2u);
    EXPECT_EQ(p->provinceData.aux, 7u);
    EXPECT_EQ(Bytes(p->provinceData.entries[0].records, 32), ProvinceRecords(2, 16, 31));
    EXPECT_EQ(p->provinceData.date.year, 2023);
}

TEST(GoldenPackage, ReadsTheOlderGenerations) {
    PackagePtr a(LoadUpdatePackage((kGoldenDir + "gen320.dkv").c_str()));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(a->label), "TINHOUND");
    EXPECT_EQ(a->voice1.size, 10u);
    EXPECT_EQ(a->voice1.date.day, 17);
    EXPECT_EQ(a->program.indexed, 1);
    PackagePtr b(LoadUpdatePackage((kGoldenDir + "gen304_plain_program.dkv").c_str()));
    ASSERT_NE(b, nullptr);
    // This generation's program has no index, yet both entries must still be found with their
    // board ids.
    EXPECT_EQ(b->program.indexed, 0);
    ASSERT_EQ(b->program.entryCount, 2u);
    EXPECT_EQ(b->program.entries[1].boardId, BoardIdFromText("Q304"));
    EXPECT_EQ(Bytes(b->boot.data, b->boot.size), Scrambled(Pattern(16, 3)));
}

// Seeds of the fuzz targets, made by the writer; written only when regenerating.
TEST(GoldenPackage, FuzzSeeds) {
    if (!Regenerating()) {
        GTEST_SKIP() << "set KV_REGENERATE_FIXTURES=1 to write the fuzz seeds";
    }
    const std::string fuzz = KV_SOURCE_DIR "/fuzz/corpus/";
    PackageRecipe small = FullRecipe(true);
    // Sections are cut to at most 64 bytes to keep the seeds small; shorter ones keep their
    // length.
    for (auto& s : small.sections) {
        if (s.size() > 64) {
            s.resize(64);
        }
    }
    small.program.entries[0].image.resize(40);
    small.program.entries[1].image.resize(24);
    // Copied after the shortening, so the plain variant is small too and differs only in the two
    // flags set below.
    PackageRecipe plain = small;
    plain.enciphered = false;
    plain.program.indexed = false;
    const struct {
        const char* name;
        PackageRecipe recipe;
    } seeds[] = {{"gen520_enciphered", small},
                 {"gen520_plain", plain},
                 {"gen320", GoldenSpec320()},
                 {"gen304", GoldenSpec304()}};
    for (const auto& s : seeds) {
        std::vector<uint8_t> bytes = BuildOrFail(s.recipe);
        std::string text(bytes.begin(), bytes.end());
        ASSERT_TRUE(WriteWholeFile(fuzz + "fuzz_package/" + s.name + ".dkv", text));
        // The directory target gets the last 600 bytes (directory and a little before).
        std::string tail = text.size() > 600 ? text.substr(text.size() - 600) : text;
        // With a 520-byte directory the tail has 80 bytes in front of it, and with a 304-byte one
        // 296. A package of 600 bytes or less is written whole.
        ASSERT_TRUE(WriteWholeFile(fuzz + "fuzz_directory/" + s.name + ".bin", tail));
    }
}

} // namespace
