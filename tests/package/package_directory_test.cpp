/*
 * Tests finding and checking the directory at the end of a package, in its 520, 320 and 304-byte
 * generations. Most tests build a valid package from a recipe, change its directory and read it
 * through ReadFromFile, so that one rule at a time is broken. The directory is XORed with a
 * repeating key and ends in a checksum, so a raw edit has to unscramble, change, sum again and
 * scramble, in that order. Results are compared in the common PackageDirectory record that all
 * generations are turned into.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/byte_stream.h"
#include "core/le.h"
#include "package/format_keys.h"
#include "package/package_directory.h"
#include "tests/package/package_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

// Reads the directory of `file` through a real file stream.
int ReadFromFile(const std::vector<uint8_t>& file, PackageDirectory* dir,
                 int32_t* positionAfter = nullptr) {
    TempDir tmp;
    std::string path = tmp.file("p.dkv");
    EXPECT_TRUE(WriteWholeFile(path, std::string(file.begin(), file.end())));
    ByteStream s;
    EXPECT_EQ(OpenFileStream(&s, STREAM_READ, path.c_str()), 1);
    // An odd position away from both ends, so that a reader which fails to restore it is noticed.
    StreamSeek(&s, 17);
    int r = ReadPackageDirectory(&s, dir);
    if (positionAfter != nullptr) {
        *positionAfter = StreamTell(&s);
    }
    ReleaseStream(&s);
    return r;
}

// The recipe is a function pointer, so each package is built inside the loop under its own trace
// message.
struct GenerationCase {
    int generation;
    PackageRecipe (*recipe)();
    uint32_t formatVersion;
    const char* label;
};

TEST(ReadPackageDirectory, NormalisesEachGeneration) {
    const GenerationCase cases[] = {
        {PACKAGE_DIRECTORY_520, GoldenSpec520, 5, "CORVELLA \xB2\xE2\xCA\xD4"},
        {PACKAGE_DIRECTORY_320, GoldenSpec320, 3, "TINHOUND"},
        {PACKAGE_DIRECTORY_304, GoldenSpec304, 1, "CORVELLA"},
    };
    for (const GenerationCase& c : cases) {
        SCOPED_TRACE(c.generation);
        std::vector<uint8_t> file = BuildOrFail(c.recipe());
        PackageDirectory dir;
        int32_t after = 0;
        ASSERT_EQ(ReadFromFile(file, &dir, &after), 1);
        EXPECT_EQ(after, 17); // position restored
        EXPECT_EQ(PackageDirectoryGeneration(&dir), c.generation);
        EXPECT_EQ(dir.formatVersion, c.formatVersion);
        EXPECT_STREQ(reinterpret_cast<const char*>(dir.label), c.label);
        EXPECT_EQ(dir.sections[PACKAGE_SECTION_BOOT].offset, 0u);
        EXPECT_NE(dir.sections[PACKAGE_SECTION_BOOT].size, 0u);
        EXPECT_NE(dir.sections[PACKAGE_SECTION_PROGRAM].size, 0u);
        if (c.generation == PACKAGE_DIRECTORY_520) {
            EXPECT_EQ(dir.magic, PACKAGE_MAGIC_ENCIPHERED);
            // The length word is four less than the 520 bytes of the directory.
            EXPECT_EQ(dir.length, 516u);
            EXPECT_NE(dir.sections[PACKAGE_SECTION_PROVINCE_DATA].size, 0u);
        } else {
            // Nothing but the five pairs, the label and the version.
            PackageDirectory rest = dir;
            std::memset(rest.label, 0, sizeof rest.label);
            // Clears only the leading sections, those the older generations have. Data left in a
            // later section would still be found by the comparison below.
            std::memset(rest.sections, 0, sizeof(PackageSectionSpan) * PACKAGE_OLD_SECTION_COUNT);
            rest.formatVersion = 0;
            PackageDirectory zero;
            std::memset(&zero, 0, sizeof zero);
            EXPECT_EQ(std::memcmp(&rest, &zero, sizeof zero), 0);
            EXPECT_EQ(PackageSectionEnciphered(&dir, PACKAGE_SECTION_GPS1), 0);
        }
    }
}

TEST(ReadPackageDirectory, FilesShorterThan304BytesAreRejected) {
    std::vector<uint8_t> full = BuildOrFail(GoldenSpec304());
    // The files are the last n bytes of a valid package, so they end in a genuine checksum and are
    // refused for their length. 303 is the largest size that must fail.
    for (size_t n : {size_t{0}, size_t{1}, size_t{303}}) {
        std::vector<uint8_t> file(full.end() - static_cast<long>(n), full.end());
        PackageDirectory dir;
        // Filled with a nonzero pattern first, so the zero comparison proves that the reader
        // cleared the record and did not merely leave it untouched.
        std::memset(&dir, 0xCC, sizeof dir);
        EXPECT_EQ(ReadFromFile(file, &dir), 0) << n;
        PackageDirectory zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&dir, &zero, sizeof zero), 0); // left empty
    }
    // Exactly the 304-byte directory, no sections: valid.
    std::vector<uint8_t> bare(full.end() - 304, full.end());
    PackageDirectory dir;
    // The directory still gives nonzero sizes for sections whose bytes are not in this file.
    // Accepting it shows that the reader checks the record and not whether the sections are
    // present.
    EXPECT_EQ(ReadFromFile(bare, &dir), 1);
}

// A 320-byte package whose last 520 bytes read as a 520-byte directory with
// the right length word and magic but a wrong checksum (or a wrong magic):
// that reading is refused and the 320-byte one is taken.
TEST(ReadPackageDirectory, RejectedLongerReadingFallsBackToTheNextGeneration) {
    for (uint32_t magic : {uint32_t{PACKAGE_MAGIC_PLAIN}, 0x12345670u}) {
        PackageRecipe recipe = GoldenSpec320();
        // The longer reading begins 200 bytes before the 320-byte directory, so the section has to
        // be at least that long to give it bytes to read.
        recipe.sections[PACKAGE_SECTION_GPS1] = Pattern(400, 3); // room before the directory
        std::vector<uint8_t> file = BuildOrFail(recipe);
        size_t end = file.size();
        PackageDirectory dir;
        ASSERT_EQ(ReadFromFile(file, &dir), 1);
        std::vector<uint8_t> d320 = EncodePackageDirectory(dir, PACKAGE_DIRECTORY_320);
        // Both layouts end at the same byte, and the 200 bytes between their starts are a multiple
        // of the 8-byte key. A word near the end therefore unscrambles to the same value in either
        // reading, which lets one edit serve both.
        UnscrambleDirectory(d320.data(), 320);
        StoreLe32(d320.data() + 312, magic); // unread by the 320 reading, but summed
        // This sum covers 316 bytes and so suits the shorter reading. The longer one has to sum
        // 516 bytes, 200 more, against the same stored word.
        StoreLe32(d320.data() + 316, ByteSum(d320.data(), 316));
        UnscrambleDirectory(d320.data(), 320);
        std::memcpy(file.data() + end - 320, d320.data(), 320);
        uint8_t length[4];
        StoreLe32(length, 516);
        // The length word is scrambled by hand with the first four key bytes, because the longer
        // reading starts here. 516 is stored as the bytes 4, 2, 0, 0 before the key is applied.
        for (int k = 0; k < 4; ++k) {
            file[end - 520 + k] = length[k] ^ kDirectoryKey[k];
        }
        ASSERT_EQ(ReadFromFile(file, &dir), 1);
        EXPECT_EQ(PackageDirectoryGeneration(&dir), PACKAGE_DIRECTORY_320);
        // The word placed in the file must not show up in the record, so nothing of the refused
        // reading may be carried over to the one that was taken.
        EXPECT_EQ(dir.magic, 0u);
    }
}

TEST(ReadPackageDirectory, SizeLimitsOfEachGeneration) {
    struct Case {
        int generation;
        int index;
        uint32_t limit;
    };
    const Case cases[] = {
        {PACKAGE_DIRECTORY_520, PACKAGE_SECTION_BOOT, 32768},
        {PACKAGE_DIRECTORY_320, PACKAGE_SECTION_BOOT, 32768},
        {PACKAGE_DIRECTORY_320, PACKAGE_SECTION_RADAR_MUTE, 819200},
        {PACKAGE_DIRECTORY_320, PACKAGE_SECTION_VOICE1, 2097152},
        {PACKAGE_DIRECTORY_320, PACKAGE_SECTION_GPS1, 5382144},
        {PACKAGE_DIRECTORY_304, PACKAGE_SECTION_BOOT, 32768},
        {PACKAGE_DIRECTORY_304, PACKAGE_SECTION_RADAR_MUTE, 819200},
        {PACKAGE_DIRECTORY_304, PACKAGE_SECTION_VOICE1, 2097152},
        {PACKAGE_DIRECTORY_304, PACKAGE_SECTION_GPS1, 5382144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + " " + PackageSectionName(c.index));
        PackageRecipe recipe;
        recipe.generation = c.generation;
        recipe.sections[PACKAGE_SECTION_BOOT] = Pattern(8, 1);
        // The limit itself is allowed and one more is not: a boot section of 32768 bytes passes
        // and one of 32769 fails.
        for (uint32_t size : {c.limit, c.limit + 1}) {
            std::vector<uint8_t> file = BuildOrFail(recipe);
            EditDirectory(&file, c.generation, [&](PackageDirectory* dir) {
                dir->sections[c.index].size = size; // the reader checks sizes, not the file
            });
            PackageDirectory dir;
            // The 520 reading is refused, and nothing valid is left behind it.
            EXPECT_EQ(ReadFromFile(file, &dir), size == c.limit ? 1 : 0) << size;
        }
    }
    // The 520 generation does not limit the other sections.
    PackageRecipe recipe;
    recipe.sections[PACKAGE_SECTION_BOOT] = Pattern(8, 1);
    std::vector<uint8_t> file = BuildOrFail(recipe);
    EditDirectory(&file, PACKAGE_DIRECTORY_520, [](PackageDirectory* dir) {
        // This is the largest signed 32-bit value, far above the 5382144 bytes that the older
        // generations allow for the same section.
        dir->sections[PACKAGE_SECTION_GPS1].size = 0x7FFFFFFF;
    });
    PackageDirectory dir;
    EXPECT_EQ(ReadFromFile(file, &dir), 1);
}

TEST(ReadPackageDirectory, WrongLengthWordOrChecksumRejects) {
    for (int generation : {PACKAGE_DIRECTORY_520, PACKAGE_DIRECTORY_320, PACKAGE_DIRECTORY_304}) {
        SCOPED_TRACE(generation);
        PackageRecipe recipe;
        recipe.generation = generation;
        recipe.sections[PACKAGE_SECTION_BOOT] = Pattern(8, 1);
        std::vector<uint8_t> file = BuildOrFail(recipe);
        std::vector<uint8_t> badSum = file;
        // Changes the checksum word itself and leaves the summed bytes alone. A result of 0 also
        // means that no shorter generation accepted the file.
        badSum[badSum.size() - 1] ^= 0x01;
        PackageDirectory dir;
        EXPECT_EQ(ReadFromFile(badSum, &dir), 0);
        std::vector<uint8_t> badLength = file;
        EditDirectory(&badLength, generation, [](PackageDirectory*) {});
        size_t at = badLength.size() - static_cast<size_t>(generation);
        // Flipping a bit of a scrambled byte flips the same bit of the plain one, since the key is
        // applied by XOR. In the 520 layout this turns the length 516 into 512.
        badLength[at] ^= 0x04; // length word; the checksum then fails too, so fix it
        std::vector<uint8_t> d(badLength.begin() + static_cast<long>(at), badLength.end());
        UnscrambleDirectory(d.data(), static_cast<uint32_t>(d.size()));
        // The sum covers everything but its own last four bytes. With it made valid again, only
        // the length word can cause the refusal.
        StoreLe32(d.data() + d.size() - 4, ByteSum(d.data(), static_cast<uint32_t>(d.size() - 4)));
        UnscrambleDirectory(d.data(), static_cast<uint32_t>(d.size()));
        std::memcpy(badLength.data() + at, d.data(), d.size());
        EXPECT_EQ(ReadFromFile(badLength, &dir), 0);
    }
}

TEST(ReadPackageDirectory, SectionRulesOfTheNormalisedRecord) {
    PackageRecipe recipe = FullRecipe(true);
    recipe.formatVersion = 4;
    std::vector<uint8_t> file = BuildOrFail(recipe);
    PackageDirectory dir;
    ASSERT_EQ(ReadFromFile(file, &dir), 1);
    // With format version 4 the second and sixth voice sections are not read although the recipe
    // is a full one, while the third still is.
    EXPECT_EQ(PackageSectionRead(&dir, PACKAGE_SECTION_VOICE2), 0);
    EXPECT_EQ(PackageSectionRead(&dir, PACKAGE_SECTION_VOICE3), 1);
    EXPECT_EQ(PackageSectionRead(&dir, PACKAGE_SECTION_VOICE6), 0);
    EXPECT_EQ(PackageSectionEnciphered(&dir, PACKAGE_SECTION_GPS2), 1);
    // The OLED section stays out of the encipherment even in an enciphered package, so the magic
    // alone does not decide it.
    EXPECT_EQ(PackageSectionEnciphered(&dir, PACKAGE_SECTION_OLED), 0);
    EXPECT_EQ(PackageSectionEnciphered(&dir, PACKAGE_SECTION_PROVINCE_FIXED), 1);
    EXPECT_STREQ(PackageSectionName(PACKAGE_SECTION_PROVINCE_DATA), "provinceData");
    // The count is one past the last section, and such an index gives an empty name, not a null
    // pointer.
    EXPECT_STREQ(PackageSectionName(PACKAGE_SECTION_COUNT), "");
}

TEST(UnscrambleDirectory, IsItsOwnInverseWithAnEightByteKey) {
    std::vector<uint8_t> bytes = Pattern(520, 9);
    std::vector<uint8_t> copy = bytes;
    UnscrambleDirectory(copy.data(), 520);
    for (size_t k = 0; k < 520; ++k) {
        // The key index restarts every 8 bytes, so byte 8 uses the same key byte as byte 0. The
        // tests above rely on this when they scramble single words.
        ASSERT_EQ(copy[k], bytes[k] ^ kDirectoryKey[k % 8]);
    }
    UnscrambleDirectory(copy.data(), 520);
    EXPECT_EQ(copy, bytes);
}

TEST(ReadPackageDirectory, MemoryStreamStandingAtItsEnd) {
    std::vector<uint8_t> file = BuildOrFail(GoldenSpec320());
    ByteStream s;
    ASSERT_EQ(OpenMemoryStream(&s, file.data(), static_cast<int32_t>(file.size())), 1);
    // Starting at the end shows that the reader finds the directory from the stream's size, not
    // from the current position, and then returns to where it stood.
    StreamSeek(&s, static_cast<int32_t>(file.size()));
    PackageDirectory dir;
    EXPECT_EQ(ReadPackageDirectory(&s, &dir), 1);
    EXPECT_EQ(StreamTell(&s), static_cast<int32_t>(file.size()));
    ReleaseStream(&s);
    EXPECT_EQ(ReadPackageDirectory(nullptr, &dir), 0);
}

} // namespace
