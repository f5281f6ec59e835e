/*
 * Checks that the loader returns what the package writer stored and that it confines damage to the
 * section concerned. The usual path is recipe, file bytes, loaded package, then a comparison with
 * the recipe. Damage is brought in either through recipe.stored, which supplies a section's raw
 * bytes, or by editing the directory of a finished file. The damaged-section tests also look at
 * neighbouring sections, which have to load as usual.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/alloc.h"
#include "core/le.h"
#include "package/package_directory.h"
#include "package/update_package.h"
#include "tests/package/package_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

// One row per section that loads into a PackageSection with a date. The member pointer lets a
// single loop visit them, and scrambled tells which form the bytes have in memory.
struct SimpleSlot {
    int index;
    PackageSection UpdatePackage::*member;
    bool scrambled;
};

// Boot and update tool are checked apart from this table because no date is expected of them;
// program and province sections have types of their own. GPS3 is expected plain, unlike GPS1 and
// GPS2.
const SimpleSlot kSimple[] = {
    {PACKAGE_SECTION_RADAR_MUTE, &UpdatePackage::radarMute, false},
    {PACKAGE_SECTION_GPS1, &UpdatePackage::gps1, true},
    {PACKAGE_SECTION_VOICE1, &UpdatePackage::voice1, false},
    {PACKAGE_SECTION_VOICE2, &UpdatePackage::voice2, false},
    {PACKAGE_SECTION_OLED, &UpdatePackage::oled, true},
    {PACKAGE_SECTION_VOICE3, &UpdatePackage::voice3, false},
    {PACKAGE_SECTION_VOICE4, &UpdatePackage::voice4, false},
    {PACKAGE_SECTION_VOICE5, &UpdatePackage::voice5, false},
    {PACKAGE_SECTION_VOICE6, &UpdatePackage::voice6, false},
    {PACKAGE_SECTION_GPS2, &UpdatePackage::gps2, true},
    {PACKAGE_SECTION_VOICE7, &UpdatePackage::voice7, false},
    {PACKAGE_SECTION_VOICE8, &UpdatePackage::voice8, false},
    {PACKAGE_SECTION_GPS3, &UpdatePackage::gps3, false},
};

void ExpectDate(const CalendarTime& d, int year, int month, int day) {
    EXPECT_EQ(d.year, year);
    EXPECT_EQ(d.month, month);
    EXPECT_EQ(d.day, day);
}

// Looks at raw bytes, so padding counts too. A struct passes if it was zeroed as a whole, not
// merely field by field.
bool AllZero(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

// Every section of the PackageRecipe comes back: plain kinds as given, scrambled kinds
// in their stored form, dates from the build times, entries as written.
void ExpectMatchesFullRecipe(const UpdatePackage& p, const PackageRecipe& recipe) {
    EXPECT_STREQ(reinterpret_cast<const char*>(p.label), "CORVELLA-TEST");
    // The boot image stays scrambled in memory, so the recipe's plain bytes are scrambled here
    // before the comparison.
    EXPECT_EQ(Bytes(p.boot.data, p.boot.size), Scrambled(recipe.sections[PACKAGE_SECTION_BOOT]));
    EXPECT_EQ(p.boot.scrambled, 1);
    EXPECT_EQ(p.boot.writeOption, 0);
    EXPECT_EQ(Bytes(p.updateTool.data, p.updateTool.size),
              recipe.sections[PACKAGE_SECTION_UPDATE_TOOL]);
    EXPECT_EQ(p.updateTool.scrambled, 0);
    for (const SimpleSlot& s : kSimple) {
        SCOPED_TRACE(PackageSectionName(s.index));
        const PackageSection& sec = p.*s.member;
        const std::vector<uint8_t>& plain = recipe.sections[s.index];
        EXPECT_EQ(Bytes(sec.data, sec.size), s.scrambled ? Scrambled(plain) : plain);
        EXPECT_EQ(sec.scrambled, s.scrambled ? 1 : 0);
        // kSectionTime is 19860 days and 30600 seconds after the start of 1970, and 30600 seconds
        // are 8 hours 30 minutes. The expected hour therefore holds for a conversion without any
        // time zone shift.
        ExpectDate(sec.date, 2024, 5, 17);
        EXPECT_EQ(sec.date.hour, 8);
        EXPECT_EQ(sec.date.minute, 30);
    }
    const ProgramSection& prog = p.program;
    EXPECT_EQ(prog.indexed, 1);
    // ASSERT, because the loop below indexes the entries and must not run past a shorter list.
    ASSERT_EQ(prog.entryCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const ProgramEntryRecipe& want = recipe.program.entries[i];
        const ProgramEntry& e = prog.entries[i];
        EXPECT_EQ(e.boardId, want.boardId);
        EXPECT_EQ(e.dataSize, want.image.size());
        EXPECT_EQ(std::memcmp(e.options, want.options, sizeof e.options), 0);
        // Each image is expected as if scrambled from a fresh key, so the second one does not
        // carry on from the key state of the first.
        EXPECT_EQ(Bytes(e.image, e.dataSize), Scrambled(want.image));
        EXPECT_EQ(e.imageScrambled, 1);
    }
    const FixedProvinceSection& f = p.provinceFixed;
    EXPECT_EQ(f.stamp, kProvinceStamp);
    // kProvinceStamp is the last second of 2023, so a shift of even one second forward would give
    // 2024-01-01.
    ExpectDate(f.date, 2023, 12, 31);
    ASSERT_EQ(f.entryCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const ProvinceEntryRecipe& want = recipe.provinceFixed.entries[i];
        EXPECT_EQ(std::string(f.entries[i].name), want.name);
        // The first entry has 60 bytes, hence 60 / 12 = 5 records; the empty one has 0.
        EXPECT_EQ(f.entries[i].recordCount, want.records.size() / 12);
        EXPECT_EQ(Bytes(f.entries[i].records, f.entries[i].recordCount * 12), want.records);
    }
    EXPECT_EQ(f.block, nullptr);
    const ProvinceSection& d = p.provinceData;
    EXPECT_EQ(d.stamp, kProvinceStamp);
    EXPECT_EQ(d.aux, 0xA5A50001u);
    EXPECT_EQ(d.recordSize, 16u);
    ExpectDate(d.date, 2023, 12, 31);
    ASSERT_EQ(d.entryCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const ProvinceEntryRecipe& want = recipe.provinceData.entries[i];
        EXPECT_EQ(std::string(d.entries[i].name), want.name);
        EXPECT_EQ(d.entries[i].recordCount, want.records.size() / 16);
        EXPECT_EQ(Bytes(d.entries[i].records, d.entries[i].recordCount * 16), want.records);
    }
    // An entry without records has a null pointer, not an empty allocation.
    EXPECT_EQ(d.entries[1].records, nullptr);
    EXPECT_EQ(d.block, nullptr);
    EXPECT_EQ(d.blockSize, 0u);
}

// The parameter says whether the package is enciphered. Both variants must load to the same
// contents, which is why ExpectMatchesFullRecipe isn't told which one it has.
class FullPackage : public ::testing::TestWithParam<bool> {};

TEST_P(FullPackage, LoadsBackEverySectionDateAndEntry) {
    // Read before the package is loaded, so the comparison at the end finds any block that loading
    // allocated and clearing did not release.
    int32_t before = g_liveBlockCount.load();
    PackageRecipe recipe = FullRecipe(GetParam());
    std::vector<uint8_t> file = BuildOrFail(recipe);
    TempDir dir;
    ASSERT_TRUE(WriteWholeFile(dir.file("full.dkv"), std::string(file.begin(), file.end())));
    // A raw pointer instead of PackagePtr, because the struct is examined after its contents are
    // cleared and before its own memory is freed. This test also goes through a real file, where
    // most others load from memory.
    UpdatePackage* p = LoadUpdatePackage(dir.file("full.dkv").c_str());
    ASSERT_NE(p, nullptr);
    ExpectMatchesFullRecipe(*p, recipe);
    ClearUpdatePackage(p);
    // Clearing must leave no stale pointer, size or date behind; the struct itself is still
    // allocated here.
    EXPECT_TRUE(AllZero(p, sizeof *p));
    CoreFree(p);
    EXPECT_EQ(g_liveBlockCount.load(), before);
}

TEST_P(FullPackage, EncipheredPackageStoresTheTeaSectionsDifferently) {
    PackageRecipe recipe = FullRecipe(GetParam());
    std::vector<uint8_t> file = BuildOrFail(recipe);
    PackagePtr p = LoadBytes(file);
    ASSERT_NE(p, nullptr);
    // In the file, radar mute is plain unless enciphered; voices and the
    // boot image are stored the same either way.
    const std::vector<uint8_t>& radar = recipe.sections[PACKAGE_SECTION_RADAR_MUTE];
    // Searches the whole file for the 808 plain bytes, so the test needn't know where the section
    // lies. A chance match of that length is out of the question in practice.
    bool radarPlainInFile =
        std::search(file.begin(), file.end(), radar.begin(), radar.end()) != file.end();
    EXPECT_EQ(radarPlainInFile, !GetParam());
    const std::vector<uint8_t>& voice = recipe.sections[PACKAGE_SECTION_VOICE3];
    EXPECT_NE(std::search(file.begin(), file.end(), voice.begin(), voice.end()), file.end());
    // The boot image is looked for in scrambled form, since that is how it is stored with and
    // without enciphering.
    std::vector<uint8_t> boot = Scrambled(recipe.sections[PACKAGE_SECTION_BOOT]);
    EXPECT_NE(std::search(file.begin(), file.end(), boot.begin(), boot.end()), file.end());
}

INSTANTIATE_TEST_SUITE_P(Package, FullPackage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Enciphered" : "Plain"; });

// Both packages come from the same buffer and are alive together. Deciphering in the caller's
// buffer, or key state kept from the first load, would spoil the second.
TEST(LoadUpdatePackage, SecondLoadGivesTheSameContents) {
    PackageRecipe recipe = FullRecipe(true);
    std::vector<uint8_t> file = BuildOrFail(recipe);
    PackagePtr a = LoadBytes(file);
    PackagePtr b = LoadBytes(file);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ExpectMatchesFullRecipe(*a, recipe);
    ExpectMatchesFullRecipe(*b, recipe);
}

TEST(LoadUpdatePackage, MissingOrForeignFilesGiveNull) {
    TempDir dir;
    EXPECT_EQ(LoadUpdatePackage(dir.file("none.dkv").c_str()), nullptr);
    EXPECT_EQ(LoadUpdatePackage(nullptr), nullptr);
    // Long enough to hold a directory, so it has to be refused for its content and not for its
    // length.
    ASSERT_TRUE(WriteWholeFile(dir.file("junk.dkv"), std::string(4096, 'x')));
    EXPECT_EQ(LoadUpdatePackage(dir.file("junk.dkv").c_str()), nullptr);
    ASSERT_TRUE(WriteWholeFile(dir.file("short.dkv"), std::string(303, '\0')));
    EXPECT_EQ(LoadUpdatePackage(dir.file("short.dkv").c_str()), nullptr);
    // A null buffer is refused even though the size given is not zero.
    EXPECT_EQ(LoadUpdatePackageFromMemory(nullptr, 10), nullptr);
}

TEST(LoadUpdatePackage, BootOnlyPackageLeavesEverythingElseEmpty) {
    PackageRecipe recipe;
    recipe.label = "B";
    recipe.sections[PACKAGE_SECTION_BOOT] = Pattern(100, 1);
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->boot.size, 100u);
    EXPECT_EQ(p->program.entryCount, 0u);
    EXPECT_EQ(p->program.raw, nullptr);
    // The copy is there to blank the two parts that are meant to be filled, so that one check
    // covers the remaining fields, including any added later. It shares its pointers with p and
    // must not be freed.
    UpdatePackage copy;
    std::memcpy(&copy, p.get(), sizeof copy);
    std::memset(&copy.label, 0, sizeof copy.label);
    std::memset(&copy.boot, 0, sizeof copy.boot);
    EXPECT_TRUE(AllZero(&copy, sizeof copy));
}

// FullRecipe supplies all eight voices, so the gaps at 2, 4 and 6 come from the version number
// alone.
TEST(LoadUpdatePackage, FormatVersion4IgnoresVoices246) {
    PackageRecipe recipe = FullRecipe(false);
    recipe.formatVersion = 4;
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->voice2.data, nullptr);
    EXPECT_EQ(p->voice4.size, 0u);
    // Year 0 means the date was left untouched; converting a time of zero would have given 1970.
    EXPECT_EQ(p->voice6.date.year, 0);
    EXPECT_EQ(p->voice1.size, 1001u);
    EXPECT_EQ(p->voice3.size, 403u);
    EXPECT_EQ(p->voice5.size, 405u);
}

// The five are boot, radar mute, voice 1, GPS1 and program. GPS1 is still expected scrambled in
// memory: that is separate from the enciphering of the file.
TEST(LoadUpdatePackage, OlderGenerationsCarryFiveSectionsUnenciphered) {
    PackageRecipe recipe = GoldenSpec320();
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(p->label), "TINHOUND");
    EXPECT_EQ(Bytes(p->radarMute.data, p->radarMute.size),
              recipe.sections[PACKAGE_SECTION_RADAR_MUTE]);
    EXPECT_EQ(Bytes(p->gps1.data, p->gps1.size), Scrambled(recipe.sections[PACKAGE_SECTION_GPS1]));
    ExpectDate(p->gps1.date, 2024, 5, 17);
    ExpectDate(p->voice1.date, 2024, 5, 17);
    ASSERT_EQ(p->program.entryCount, 1u);
    EXPECT_EQ(p->program.entries[0].options[2], 425u);
}

TEST(LoadUpdatePackage, ShortGps1TakesItsDateFromAZeroPaddedCopy) {
    PackageRecipe recipe;
    recipe.sections[PACKAGE_SECTION_GPS1] = Pattern(100, 5);
    SetPlainBuildTime(PACKAGE_SECTION_GPS1, &recipe.sections[PACKAGE_SECTION_GPS1], kSectionTime);
    recipe.sections[PACKAGE_SECTION_OLED] = Pattern(6, 6); // shorter than one key stretch, odd
    SetPlainBuildTime(PACKAGE_SECTION_OLED, &recipe.sections[PACKAGE_SECTION_OLED], kSectionTime);
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    ExpectDate(p->gps1.date, 2024, 5, 17);
    // Finding the date must not alter the section: its 100 bytes remain in scrambled form, which
    // calls for unscrambling a copy.
    EXPECT_EQ(Bytes(p->gps1.data, 100), Scrambled(recipe.sections[PACKAGE_SECTION_GPS1]));
    EXPECT_EQ(p->gps1.scrambled, 1);
    ExpectDate(p->oled.date, 2024, 5, 17);
}

TEST(LoadUpdatePackage, SectionsShorterThanTheirBuildTimeReadTheMissingBytesAsZero) {
    PackageRecipe recipe;
    recipe.sections[PACKAGE_SECTION_RADAR_MUTE] = {0x60, 0x54}; // build time 0x5460 = 06:00:00
    // The build time of this section starts at byte 4, so the four 9s are not part of it. Byte
    // 0x10 followed by three missing bytes read as zero gives 16, which is 16 seconds past
    // midnight.
    recipe.sections[PACKAGE_SECTION_VOICE1] = {9, 9, 9, 9, 0x10};
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->radarMute.size, 2u);
    ExpectDate(p->radarMute.date, 1970, 1, 1);
    EXPECT_EQ(p->radarMute.date.hour, 6);
    EXPECT_EQ(p->radarMute.date.minute, 0);
    ASSERT_EQ(p->voice1.size, 5u);
    EXPECT_EQ(p->voice1.date.second, 16);
}

// A count of zero is accepted as a program section without entries. rawSize 4 sets this apart from
// a rejected section, where raw is null.
TEST(LoadUpdatePackage, ProgramOfFourZeroBytesHasNoEntries) {
    PackageRecipe recipe;
    recipe.stored[PACKAGE_SECTION_PROGRAM] = std::vector<uint8_t>{0, 0, 0, 0};
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->program.indexed, 0);
    EXPECT_EQ(p->program.entryCount, 0u);
    EXPECT_EQ(p->program.entries, nullptr);
    EXPECT_EQ(p->program.rawSize, 4u);
}

TEST(LoadUpdatePackage, ProgramWithAWrongHeaderSumIsReadInThePlainForm) {
    // Bytes 0-3 count 1; the plain entry's board id is the tag itself.
    std::vector<uint8_t> raw(60 + 20, 0);
    StoreLe32(raw.data(), 1);
    StoreLe32(raw.data() + 4, 0x12345678u);
    // Offset 60 plus size 20 is 80, exactly the length of raw, so the image just fits.
    StoreLe32(raw.data() + 8, 60);  // dataOffset
    StoreLe32(raw.data() + 12, 20); // dataSize
    // The sum is stored last because it covers the 56 bytes before it. One too many makes it
    // wrong, so the section can't pass as indexed and is read as a count followed by plain
    // entries.
    StoreLe32(raw.data() + 56, ByteSum(raw.data(), 56) + 1);
    PackageRecipe recipe;
    recipe.stored[PACKAGE_SECTION_PROGRAM] = raw;
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->program.indexed, 0);
    ASSERT_EQ(p->program.entryCount, 1u);
    EXPECT_EQ(p->program.entries[0].boardId, 0x12345678u);
    EXPECT_EQ(p->program.entries[0].dataSize, 20u);
    EXPECT_EQ(p->program.entries[0].imageScrambled, 1);
    EXPECT_EQ(p->program.entries[0].options[0], 0u);
}

// Damaged program sections leave `program` empty and the rest loaded.
TEST(LoadUpdatePackage, DamagedProgramSectionsAreLeftEmpty) {
    // Each case spoils one thing in an otherwise valid section, so a failure points to a single
    // check.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> damage;
    };
    const Case cases[] = {
        {"entries past the end",
         [](std::vector<uint8_t>* raw) {
             // Byte 12 holds the entry count; 1000 entries of 220 bytes would need 220000 bytes,
             // and the section was built with two entries.
             StoreLe32(raw->data() + 12, 1000);
             // The header sum is made right again. With a wrong sum the section would be read in
             // the plain form and the check on the count would not be reached.
             StoreLe32(raw->data() + 56, ByteSum(raw->data(), 56));
         }},
        {"count whose 220-byte product wraps",
         [](std::vector<uint8_t>* raw) {
             // 0x129E413 * 220 = 2^32 + 84: a 32-bit product would pass.
             StoreLe32(raw->data() + 12, 0x129E413u);
             // Cut to 32 bits the list would seem to need 84 bytes, less than the two real entries
             // take.
             StoreLe32(raw->data() + 56, ByteSum(raw->data(), 56));
         }},
        {"image past the end of the file",
         [](std::vector<uint8_t>* raw) { StoreLe32(raw->data() + 60 + 8, 0x7FFFFFF0u); }},
        {"image offset that wraps",
         [](std::vector<uint8_t>* raw) { StoreLe32(raw->data() + 60 + 4, 0xFFFFFF00u); }},
    };
    // The last two cases change the first entry, which starts at byte 60, with its image offset at
    // +4 and size at +8. The header sum covers bytes 0 to 55, so it stays right. For the wrapping
    // case, 0xFFFFFF00 + 3000 is 2^32 + 2744, and a 32-bit sum would give the harmless-looking
    // 2744.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRecipe recipe = FullRecipe(false);
        std::vector<uint8_t> stored;
        std::string error;
        {
            // A package with nothing but the program is built and loaded to get the section's
            // bytes as the writer makes them. Bytes copies them out before q is freed at the end
            // of the block.
            PackageRecipe only;
            only.program = recipe.program;
            PackagePtr q = LoadBytes(BuildOrFail(only));
            ASSERT_NE(q, nullptr);
            stored = Bytes(q->program.raw, q->program.rawSize);
        }
        c.damage(&stored);
        recipe.stored[PACKAGE_SECTION_PROGRAM] = stored;
        PackagePtr p = LoadBytes(BuildOrFail(recipe));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->program.raw, nullptr);
        EXPECT_EQ(p->program.entries, nullptr);
        EXPECT_EQ(p->program.entryCount, 0u);
        EXPECT_EQ(p->voice1.size, 1001u);
        EXPECT_EQ(p->provinceData.entryCount, 3u);
    }
}

// Lays out a section by hand: a 16-byte header with the stamp at 0, record size at 8 and entry
// count at 12, then 54-byte entries with the name first and the record count at 50, then the
// records. recordBytes is given apart from counts so that a caller can make the two disagree.
std::vector<uint8_t> ProvinceDataBytes(uint32_t recordSize, std::vector<uint32_t> counts,
                                       size_t recordBytes) {
    std::vector<uint8_t> raw(16 + 54 * counts.size(), 0);
    StoreLe32(raw.data(), kProvinceStamp);
    StoreLe32(raw.data() + 8, recordSize);
    StoreLe32(raw.data() + 12, static_cast<uint32_t>(counts.size()));
    for (size_t i = 0; i < counts.size(); ++i) {
        raw[16 + 54 * i] = 'P';
        StoreLe32(raw.data() + 16 + 54 * i + 50, counts[i]);
    }
    std::vector<uint8_t> records = Pattern(recordBytes, 3);
    raw.insert(raw.end(), records.begin(), records.end());
    return raw;
}

TEST(LoadUpdatePackage, MalformedProvinceDataSectionsAreLeftEmpty) {
    struct Case {
        const char* name;
        std::vector<uint8_t> raw;
    };
    // Leaves 40 bytes after the header. The entry list would need 2^32 + 32 bytes, which a 32-bit
    // product turns into 32, and that would fit.
    std::vector<uint8_t> wrappingList(16 + 40, 0);
    StoreLe32(wrappingList.data() + 8, 16);
    StoreLe32(wrappingList.data() + 12, 79536432u); // 54 * N = 2^32 + 32
    // Most cases miss a limit narrowly or by wrapping: counts 2 and 3 need 5 * 16 = 80 record
    // bytes and find 79, and the last case has 12 bytes where the header takes 16.
    const Case cases[] = {
        {"no entries", ProvinceDataBytes(16, {}, 64)},
        {"record size 0", ProvinceDataBytes(0, {2}, 64)},
        {"entry list past the end", wrappingList},
        {"records past the end", ProvinceDataBytes(16, {2, 3}, 79)},
        // 0x10000000 * 16 = 2^32: a 32-bit product of 0 would pass.
        {"record block whose product wraps", ProvinceDataBytes(16, {0x10000000u}, 32)},
        {"shorter than its header", std::vector<uint8_t>(12, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRecipe recipe = FullRecipe(false);
        recipe.stored[PACKAGE_SECTION_PROVINCE_DATA] = c.raw;
        PackagePtr p = LoadBytes(BuildOrFail(recipe));
        ASSERT_NE(p, nullptr);
        const ProvinceSection& d = p->provinceData;
        // The stamp must be zero as well, although it could be read in most of these cases: a
        // refused section keeps none of its fields.
        EXPECT_TRUE(AllZero(&d, sizeof d));
        EXPECT_EQ(p->provinceFixed.entryCount, 3u);
        EXPECT_EQ(p->gps3.size, 96u);
    }
}

TEST(LoadUpdatePackage, MalformedFixedProvinceSectionsAreLeftEmpty) {
    // The fixed form has an 8-byte header with the count at byte 4 and no record size, as its
    // records take 12 bytes each. Here the count is zero although bytes follow the header.
    std::vector<uint8_t> noEntries(8 + 12, 0);
    // 64 bytes follow the header, so a list size wrapped to 32 would appear to fit.
    std::vector<uint8_t> wrapping(8 + 64, 0);
    StoreLe32(wrapping.data() + 4, 79536432u); // 54 * N wraps to 32
    std::vector<uint8_t> shortRecords(8 + 54 + 20, 0);
    StoreLe32(shortRecords.data() + 4, 1);
    StoreLe32(shortRecords.data() + 8 + 50, 2); // 24 bytes wanted, 20 there
    for (const auto& raw : {noEntries, wrapping, shortRecords}) {
        PackageRecipe recipe = FullRecipe(false);
        recipe.stored[PACKAGE_SECTION_PROVINCE_FIXED] = raw;
        PackagePtr p = LoadBytes(BuildOrFail(recipe));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(AllZero(&p->provinceFixed, sizeof p->provinceFixed));
        EXPECT_EQ(p->provinceData.entryCount, 3u);
    }
}

TEST(LoadUpdatePackage, ProvinceEntryWithoutRecordsLoads) {
    PackageRecipe recipe;
    recipe.provinceData.present = true;
    // Must not be zero, since a record size of 0 gets the whole section refused, even with no
    // records to read.
    recipe.provinceData.recordSize = 12;
    recipe.provinceData.entries = {{"\xB1\xB1\xBE\xA9", {}}};
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    // The entry is kept with its name although it has no records; a list without entries, by
    // contrast, empties the section.
    ASSERT_EQ(p->provinceData.entryCount, 1u);
    EXPECT_EQ(p->provinceData.entries[0].recordCount, 0u);
    EXPECT_EQ(p->provinceData.entries[0].records, nullptr);
    EXPECT_STREQ(p->provinceData.entries[0].name, "\xB1\xB1\xBE\xA9");
}

TEST(LoadUpdatePackage, ASectionOutsideTheFileIsEmptyAndTheOthersLoad) {
    struct Case {
        const char* name;
        PackageSectionSpan span;
    };
    // Each span is an offset and a size. In the second case 0xFFFFFF00 + 0x200 is 2^32 + 0x100, so
    // a 32-bit sum would land at 0x100, inside the file. In the third the offset turns negative
    // when held as an int32.
    const Case cases[] = {
        {"past the end", {100, 0x100000}},
        {"offset plus size wraps", {0xFFFFFF00u, 0x200}},
        {"offset beyond int32", {0x80000000u, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = BuildOrFail(FullRecipe(true));
        // Only the directory changes; the section bytes stay in the file. The same bad span goes
        // to a voice, which is stored as it is, and to GPS1, which is enciphered in the file and
        // scrambled in memory.
        EditDirectory(&file, PACKAGE_DIRECTORY_520, [&](PackageDirectory* dir) {
            dir->sections[PACKAGE_SECTION_VOICE2] = c.span;
            dir->sections[PACKAGE_SECTION_GPS1] = c.span;
        });
        PackagePtr p = LoadBytes(file);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->voice2.data, nullptr);
        EXPECT_EQ(p->gps1.data, nullptr);
        EXPECT_EQ(p->voice1.size, 1001u);
        EXPECT_EQ(p->voice3.size, 403u);
        EXPECT_EQ(p->gps2.size, 1600u);
    }
}

TEST(LoadUpdatePackage, TeaTailOfAnEncipheredSectionIsDecipheredPadded) {
    PackageRecipe recipe;
    recipe.enciphered = true;
    recipe.allowPartialTeaBlock = true;
    // 21 bytes are two 8-byte blocks and a tail of 5. TEA needs all 8 cipher bytes to recover a
    // block, and 3 of the last block's are not stored. The loaded size must still be 21, not the
    // padded 24.
    recipe.sections[PACKAGE_SECTION_GPS3] = Pattern(21, 4);
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->gps3.size, 21u);
    // The whole blocks come back; the 5-byte tail cannot.
    EXPECT_EQ(std::memcmp(p->gps3.data, recipe.sections[PACKAGE_SECTION_GPS3].data(), 16), 0);
}

// There is nothing to compare: the test passes if both calls return.
TEST(ClearUpdatePackage, NullIsIgnored) {
    ClearUpdatePackage(nullptr);
    FreeUpdatePackage(nullptr);
}

} // namespace
