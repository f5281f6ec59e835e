// kvtool pkg build / inspect, run as the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/le.h"
#include "package/package_directory.h"
#include "package/package_writer.h"
#include "package/province_merge.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// The arguments go into a shell command line as they are: a caller must quote spaces itself, as
// the merge test does with '27, 0 ,西藏', and the paths must not need quoting.
ToolRun Kvtool(const TempDir& dir, const std::string& args) {
    std::string errFile = dir.file("stderr.txt");
    return RunShellCommand(std::string(KVTOOL_PATH) + " " + args, errFile);
}

// Repeatable filler: the same size and seed give the same bytes in the input file and in the
// expected recipe. i * 31 alone would repeat every 256 bytes; the i >> 7 term breaks that. With
// seed 1 the bytes begin 1, 32, 63, and byte 256 is 3 instead of 1, so data taken from a wrong
// offset shows up.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 7));
    }
    return v;
}

void Put(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    // ASSERT returns from this helper only; the failure is recorded, but the caller carries on.
    ASSERT_TRUE(WriteWholeFile(dir.file(name), std::string(bytes.begin(), bytes.end())));
}

// Puts the input files into a fresh folder and describes in Expected() the package they should
// make. Sizes and seeds in SetUp, kManifest and Expected() have to agree, since the built file is
// compared byte by byte.
class PkgCommand : public ::testing::Test {
protected:
    void SetUp() override {
        Put(dir_, "boot.bin", Bytes(600, 1));
        Put(dir_, "gps1.bin", Bytes(1024, 2));
        Put(dir_, "voice3.bin", Bytes(301, 3));
        Put(dir_, "app.bin", Bytes(777, 4));
        Put(dir_, "bj.bin", Bytes(36, 5));
        Put(dir_, "gd.rec", Bytes(64, 6));
    }

    // The manifest of kManifest, as the writer's own description.
    PackageRecipe Expected() const {
        PackageRecipe s;
        // The recipe takes its text as GBK bytes, here 测试, while the manifest and the output of
        // inspect are UTF-8. The comparison of the built files therefore also covers the tool's
        // conversion.
        s.label = "CORVELLA \xB2\xE2\xCA\xD4";
        s.enciphered = true;
        s.sections[PACKAGE_SECTION_BOOT] = Bytes(600, 1);
        s.sections[PACKAGE_SECTION_GPS1] = Bytes(1024, 2);
        // Writes the time into the section's own bytes, so it must come after they are assigned;
        // the other way round the assignment would wipe it out.
        SetPlainBuildTime(PACKAGE_SECTION_GPS1, &s.sections[PACKAGE_SECTION_GPS1], 1715934600);
        s.sections[PACKAGE_SECTION_VOICE3] = Bytes(301, 3);
        SetPlainBuildTime(PACKAGE_SECTION_VOICE3, &s.sections[PACKAGE_SECTION_VOICE3], 1715934600);
        s.program.present = true;
        ProgramEntryRecipe e;
        e.boardId = BoardIdFromText("Z85A");
        e.options[0] = 7;
        // The last of the 13 options. With the first set as well, a shifted or shortened list
        // would show.
        e.options[12] = 9;
        e.image = Bytes(777, 4);
        s.program.entries = {e};
        s.provinceFixed.present = true;
        s.provinceFixed.stamp = 1704067199;
        s.provinceFixed.entries = {{"\xB1\xB1\xBE\xA9", Bytes(36, 5)}};
        s.provinceData.present = true;
        s.provinceData.stamp = 1704067199;
        s.provinceData.aux = 5;
        s.provinceData.recordSize = 16;
        // 上海 has no records here because its manifest entry has no "records" key: such an entry
        // stays in the package, with nothing in it.
        s.provinceData.entries = {{"\xB9\xE3\xB6\xAB", Bytes(64, 6)}, {"\xC9\xCF\xBA\xA3", {}}};
        return s;
    }

    TempDir dir_;
};

// Says the same as Expected(), field by field, so change both together. The file names are
// relative and mean the files SetUp wrote beside the manifest.
const char* const kManifest = R"({
  "label": "CORVELLA 测试",
  "enciphered": true,
  "sections": {
    "boot": "boot.bin",
    "gps1": {"file": "gps1.bin", "buildTime": 1715934600},
    "voice3": {"file": "voice3.bin", "buildTime": 1715934600}
  },
  "program": {"entries": [{"board": "Z85A", "image": "app.bin",
                           "options": [7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9]}]},
  "provinceFixed": {"stamp": 1704067199, "entries": [{"name": "北京", "records": "bj.bin"}]},
  "provinceData": {"stamp": 1704067199, "aux": 5, "recordSize": 16,
                   "entries": [{"name": "广东", "records": "gd.rec"}, {"name": "上海"}]}
})";

TEST_F(PkgCommand, BuildMatchesTheWriterAndInspectShowsIt) {
    ASSERT_TRUE(WriteWholeFile(dir_.file("m.json"), kManifest));
    ToolRun build = Kvtool(dir_, "pkg build " + dir_.file("m.json") + " " + dir_.file("out.dkv"));
    ASSERT_EQ(build.exitCode, 0) << build.err;
    std::vector<uint8_t> want;
    std::string error;
    // The writer is called directly in this process and the tool's file must equal its result, so
    // this checks how the tool reads the manifest, not the package format itself.
    ASSERT_EQ(BuildPackageBytes(Expected(), &want, &error), 1) << error;
    EXPECT_EQ(ReadWholeFile(dir_.file("out.dkv")), std::string(want.begin(), want.end()));

    ToolRun inspect = Kvtool(dir_, "pkg inspect --json " + dir_.file("out.dkv"));
    ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
    nlohmann::json j = nlohmann::json::parse(inspect.out);
    // The manifest names no generation, so this is the default.
    EXPECT_EQ(j["generation"], 520);
    EXPECT_EQ(j["label"], "CORVELLA 测试");
    EXPECT_EQ(j["enciphered"], true);
    // All six places are listed although the manifest fills three, so a section's index does not
    // depend on which others are present: gps1 is at 2 even without the one before it.
    ASSERT_EQ(j["sections"].size(), 6u);
    EXPECT_EQ(j["sections"][0]["name"], "boot");
    EXPECT_EQ(j["sections"][0]["scrambled"], 1);
    EXPECT_EQ(j["sections"][2]["name"], "gps1");
    EXPECT_EQ(j["sections"][2]["date"], "20240517");
    EXPECT_EQ(j["sections"][2]["enciphered"], true);
    EXPECT_EQ(j["sections"][2]["state"], "loaded");
    EXPECT_EQ(j["program"]["entries"][0]["board"], "Z85A");
    EXPECT_EQ(j["program"]["entries"][0]["options"][12], 9);
    EXPECT_EQ(j["provinceFixed"]["entries"][0]["name"], "北京");
    // 36 bytes make 3 records, so a record here has 12 bytes. The 16 of provinceData does not
    // apply to this block.
    EXPECT_EQ(j["provinceFixed"]["entries"][0]["records"], 3);
    EXPECT_EQ(j["provinceData"]["entries"][1]["records"], 0);
    EXPECT_EQ(j["provinceData"]["recordSize"], 16);

    ToolRun text = Kvtool(dir_, "pkg inspect " + dir_.file("out.dkv"));
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("magic           0x12345679 (enciphered)"), std::string::npos);
    EXPECT_NE(text.out.find("广东"), std::string::npos);
}

TEST_F(PkgCommand, InspectShowsADamagedPackageMarkedSo) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_EQ(BuildPackageBytes(Expected(), &bytes, &error), 1) << error;
    // The directory says the GPS data start where the file ends.
    uint8_t* dir = bytes.data() + bytes.size() - 520;
    // The directory is the last 520 bytes of the file and is stored scrambled. The same call
    // serves both ways: once to get at the fields, and once more after the change to put the
    // stored form back.
    UnscrambleDirectory(dir, 520);
    // The section table begins at byte 264 with 8 bytes for each section, the start offset first.
    // With index 2, where inspect lists gps1, that is byte 280. A start equal to the file size
    // leaves no byte of the section inside the file.
    StoreLe32(dir + 264 + 8 * PACKAGE_SECTION_GPS1, static_cast<uint32_t>(bytes.size()));
    // The last four bytes hold the sum of the 516 before them. It is renewed while the directory
    // is still in the clear; with the old sum the directory itself would be wrong, and not just
    // this one section.
    StoreLe32(dir + 516, ByteSum(dir, 516));
    UnscrambleDirectory(dir, 520);
    Put(dir_, "damaged.dkv", bytes);
    ToolRun inspect = Kvtool(dir_, "pkg inspect --json " + dir_.file("damaged.dkv"));
    // Damage is something inspect reports, not a failure of the command: it still exits with 0,
    // and a section that is intact stays "loaded".
    ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
    nlohmann::json j = nlohmann::json::parse(inspect.out);
    EXPECT_EQ(j["damaged"], true);
    EXPECT_EQ(j["sections"][2]["name"], "gps1");
    EXPECT_EQ(j["sections"][2]["state"], "damaged");
    EXPECT_EQ(j["sections"][0]["state"], "loaded");
    ToolRun text = Kvtool(dir_, "pkg inspect " + dir_.file("damaged.dkv"));
    EXPECT_NE(text.out.find("DAMAGED"), std::string::npos) << text.out;
}

TEST_F(PkgCommand, BadInputGivesOneLineAndANonZeroExit) {
    struct Case {
        const char* name;
        std::string manifest;
        int exitCode;
        const char* message;
    };
    // Where a case names a file other than nope.bin, it is one SetUp made, so the mistake under
    // test is what gets reported. The entry with 14 options has no image either, so the count must
    // be what the message speaks of.
    const Case cases[] = {
        {"not JSON", "{", 2, "not a valid manifest"},
        {"unknown key", R"({"lable": "x"})", 2, "unknown key \"lable\""},
        {"unknown section", R"({"sections": {"gps9": "gps1.bin"}})", 2, "unknown section"},
        {"missing file", R"({"sections": {"boot": "nope.bin"}})", 2, "cannot read"},
        {"build time on the update tool",
         R"({"sections": {"updateTool": {"file": "boot.bin", "buildTime": 1}}})", 2,
         "no build time"},
        {"too many options", R"({"program": {"entries": [{"board": "A",
            "options": [1,2,3,4,5,6,7,8,9,10,11,12,13,14]}]}})",
         2, "at most 13"},
        {"writer refuses", R"({"generation": 304, "sections": {"voice2": "boot.bin"}})", 2,
         "voice2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteWholeFile(dir_.file("bad.json"), c.manifest));
        ToolRun r = Kvtool(dir_, "pkg build " + dir_.file("bad.json") + " " + dir_.file("x.dkv"));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One newline means exactly one line of message, with no second error following from the
        // first.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // ReadWholeFile gives an empty string for a file that is not there, so this holds when no
        // package was written. All cases share the name x.dkv, so output left by one would also
        // fail the next.
        EXPECT_TRUE(ReadWholeFile(dir_.file("x.dkv")).empty());
    }
    ToolRun garbage = Kvtool(dir_, "pkg inspect " + dir_.file("boot.bin"));
    // A bad manifest is a usage error with 2; a package file that cannot be read as one gives 1.
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_NE(garbage.err.find("not a package"), std::string::npos);
    EXPECT_EQ(std::count(garbage.err.begin(), garbage.err.end(), '\n'), 1);
    ToolRun missing = Kvtool(dir_, "pkg inspect " + dir_.file("none.dkv"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

// A package whose province data has 北京 (twice), 上海, 广东 and an unknown
// name, records in the clear with keys that need sorting.
class PkgMergeCommand : public ::testing::Test {
protected:
    void SetUp() override {
        PackageRecipe s;
        s.label = "CORVELLA";
        s.provinceData.present = true;
        s.provinceData.stamp = 1704067199;
        s.provinceData.aux = 9;
        s.provinceData.recordSize = 16;
        s.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
        // Each entry has its own record count and seed, so the totals and bytes tell which entries
        // were used. The second 北京, with 5 records, and "Nowhere", with 4, must not reach a merged
        // block.
        s.provinceData.entries = {{"\xB1\xB1\xBE\xA9", Records(3, 1)}, // 北京
                                  {"\xC9\xCF\xBA\xA3", Records(2, 2)}, // 上海
                                  {"Nowhere", Records(4, 3)},
                                  {"\xB1\xB1\xBE\xA9", Records(5, 4)},
                                  {"\xB9\xE3\xB6\xAB", Records(1, 5)}}; // 广东
        std::string error;
        ASSERT_EQ(WritePackageFile(s, file_.c_str(), &error), 1) << error;
    }

    // `count` plain records of 16 bytes with descending keys.
    static std::vector<uint8_t> Records(uint32_t count, uint8_t seed) {
        std::vector<uint8_t> v = Bytes(16 * count, seed);
        // Overwrites bytes 4 to 7 of each record with its key: two zeros, the seed, then 200, 190,
        // 180 and so on. The falling last byte means the merge has to reorder the records, and the
        // seed keeps keys of different entries apart. The last byte would wrap from the 22nd
        // record on; the tests use at most 5.
        for (uint32_t i = 0; i < count; ++i) {
            v[16 * i + 4] = 0;
            v[16 * i + 5] = 0;
            v[16 * i + 6] = static_cast<uint8_t>(seed);
            v[16 * i + 7] = static_cast<uint8_t>(200 - 10 * i);
        }
        return v;
    }

    // The block MergeProvinceData makes in this process.
    std::string Expected(std::initializer_list<int> provinces) const {
        // Loaded afresh on each call, because the merge puts its result into the package object
        // and one selection must not affect the next.
        UpdatePackage* p = LoadUpdatePackage(file_.c_str());
        EXPECT_NE(p, nullptr);
        // One flag for each province, indexed by the province number that --provinces accepts;
        // those not named stay 0.
        int32_t flags[PROVINCE_COUNT] = {};
        for (int i : provinces) {
            flags[i] = 1;
        }
        EXPECT_EQ(MergeProvinceData(p, flags), 1);
        // The block belongs to the package, so it is copied out before FreeUpdatePackage.
        std::string block(reinterpret_cast<const char*>(p->provinceData.block),
                          p->provinceData.blockSize);
        FreeUpdatePackage(p);
        return block;
    }

    TempDir dir_;
    // Initialised from dir_, so it must stay declared after it: members are built in the order of
    // declaration.
    std::string file_ = dir_.file("p.dkv");
};

TEST_F(PkgMergeCommand, InspectListsEveryProvinceWithItsSize) {
    ToolRun r = Kvtool(dir_, "pkg inspect --json " + file_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json d = nlohmann::json::parse(r.out)["provinceData"];
    // Lists every known province whether the package has data for it or not; "entries" below keeps
    // the order of the file instead. So 广东 is number 27 here but the fifth entry there.
    ASSERT_EQ(d["provinces"].size(), 34u);
    EXPECT_EQ(d["provinces"][0]["name"], "北京");
    EXPECT_EQ(d["provinces"][0]["records"], 3); // the first 北京 entry
    // 3 records of 16 bytes.
    EXPECT_EQ(d["provinces"][0]["bytes"], 48);
    EXPECT_EQ(d["provinces"][27]["name"], "广东");
    EXPECT_EQ(d["provinces"][27]["bytes"], 16);
    EXPECT_EQ(d["provinces"][33]["name"], "台湾");
    EXPECT_EQ(d["provinces"][33]["present"], false);
    EXPECT_EQ(d["provinces"][33]["bytes"], 0);
    EXPECT_EQ(d["entries"][2]["province"], nullptr); // unknown name
    EXPECT_EQ(d["entries"][3]["province"], nullptr); // second 北京, never used
    // 5 records of 16 bytes: the size is still reported for an entry that belongs to no province.
    EXPECT_EQ(d["entries"][3]["bytes"], 80);
    EXPECT_EQ(d["entries"][4]["province"], 27);

    ToolRun text = Kvtool(dir_, "pkg inspect " + file_);
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("北京"), std::string::npos);
    // The spaces are part of the check, so changing the column widths of the text output breaks
    // this line.
    EXPECT_NE(text.out.find("         3           48"), std::string::npos) << text.out;
}

TEST_F(PkgMergeCommand, WritesTheBlockOfTheChosenProvinces) {
    // Every block is 16 bytes longer than its records. 北京 and 上海 give 3 + 2 = 5 records, 80 + 16 =
    // 96 bytes. Numbers 27 and 0 give 1 + 3 = 4 records, 80 bytes; 西藏 (13) has no data, so it is
    // accepted but not counted. All 34 give 6 records, 112 bytes, without the unknown name and the
    // second 北京.
    const struct {
        std::string args;
        std::initializer_list<int> provinces;
        const char* summary;
    } cases[] = {
        {"--provinces 北京,上海", {0, 1}, "5 records of 2 provinces, 96 bytes"},
        {"--provinces '27, 0 ,西藏'", {0, 27, 13}, "4 records of 2 provinces, 80 bytes"},
        {"--all",
         {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33},
         "6 records of 3 provinces, 112 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The cases write to the same file. The second block is shorter than the first, so the
        // exact comparison also shows that old content is replaced and not just overwritten at the
        // front.
        std::string out = dir_.file("block.bin");
        ToolRun r = Kvtool(dir_, "pkg merge " + file_ + " " + c.args + " --out " + out);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
        EXPECT_EQ(ReadWholeFile(out), Expected(c.provinces));
    }
}

TEST_F(PkgMergeCommand, BadChoicesAreUsageErrors) {
    // 34 is the first number past the end, as provinces count from 0 to 33. Giving both options
    // and giving neither end in the same message, since exactly one is required.
    const struct {
        std::string args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"--provinces 北京,火星", 2, "unknown province \"火星\""},
        {"--provinces 34", 2, "not 0 to 33"},
        {"--provinces 北京,,上海", 2, "empty item"},
        {"--provinces 北京 --all", 2, "either --provinces or --all"},
        {"", 2, "either --provinces or --all"},
    };
    std::string out = dir_.file("block.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = Kvtool(dir_, "pkg merge " + file_ + " " + c.args + " --out " + out);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // No case may create the output file; they share its name, so a block left by one would
        // fail the later ones too.
        EXPECT_TRUE(ReadWholeFile(out).empty());
    }
    PackageRecipe none;
    // This package has a boot section but no province data, so the command line is right and the
    // file is at fault: exit code 1 instead of 2.
    none.sections[PACKAGE_SECTION_BOOT] = Bytes(16, 1);
    std::string error;
    ASSERT_EQ(WritePackageFile(none, dir_.file("none.dkv").c_str(), &error), 1) << error;
    ToolRun r = Kvtool(dir_, "pkg merge " + dir_.file("none.dkv") + " --all --out " + out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no usable province data"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadWholeFile(out).empty());
}

TEST_F(PkgCommand, ProvinceRecordsInTheClearFromTheManifest) {
    // Sets "recordForm", which kManifest leaves at its default. The recipe below must name the
    // same form, or the bytes would not be comparable.
    const char* manifest = R"({"provinceData": {"stamp": 1, "recordSize": 16,
        "recordForm": "plain", "entries": [{"name": "广东", "records": "gd.rec"}]}})";
    ASSERT_TRUE(WriteWholeFile(dir_.file("m.json"), manifest));
    ToolRun r = Kvtool(dir_, "pkg build " + dir_.file("m.json") + " " + dir_.file("out.dkv"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    PackageRecipe s;
    s.provinceData.present = true;
    s.provinceData.stamp = 1;
    s.provinceData.recordSize = 16;
    s.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
    s.provinceData.entries = {{"\xB9\xE3\xB6\xAB", Bytes(64, 6)}};
    std::vector<uint8_t> want;
    std::string error;
    ASSERT_EQ(BuildPackageBytes(s, &want, &error), 1) << error;
    EXPECT_EQ(ReadWholeFile(dir_.file("out.dkv")), std::string(want.begin(), want.end()));

    // A value other than the known ones has to be refused with the key's name, not replaced by the
    // default.
    ASSERT_TRUE(
        WriteWholeFile(dir_.file("bad.json"), R"({"provinceData": {"recordForm": "clear"}})"));
    ToolRun bad = Kvtool(dir_, "pkg build " + dir_.file("bad.json") + " " + dir_.file("x.dkv"));
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("recordForm"), std::string::npos) << bad.err;
}

} // namespace
