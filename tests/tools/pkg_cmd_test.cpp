// kvtool pkg build / inspect, run as the real program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "package/package_writer.h"
#include "tests/support/temp_dir.h"

namespace {

struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

ToolRun Kvtool(const TempDir& dir, const std::string& args) {
    std::string errFile = dir.file("stderr.txt");
    std::string command = std::string(KVTOOL_PATH) + " " + args + " 2>" + errFile;
    ToolRun r{-1, "", ""};
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadWholeFile(errFile);
    return r;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 7));
    }
    return v;
}

void Put(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(WriteWholeFile(dir.file(name), std::string(bytes.begin(), bytes.end())));
}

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
    PackageSpec Expected() const {
        PackageSpec s;
        s.label = "CORVELLA \xB2\xE2\xCA\xD4";
        s.enciphered = true;
        s.sections[PACKAGE_SECTION_BOOT] = Bytes(600, 1);
        s.sections[PACKAGE_SECTION_GPS1] = Bytes(1024, 2);
        SetPlainBuildTime(PACKAGE_SECTION_GPS1, &s.sections[PACKAGE_SECTION_GPS1], 1715934600);
        s.sections[PACKAGE_SECTION_VOICE3] = Bytes(301, 3);
        SetPlainBuildTime(PACKAGE_SECTION_VOICE3, &s.sections[PACKAGE_SECTION_VOICE3], 1715934600);
        s.program.present = true;
        ProgramEntrySpec e;
        e.boardId = BoardIdFromText("Z85A");
        e.options[0] = 7;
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
        s.provinceData.entries = {{"\xB9\xE3\xB6\xAB", Bytes(64, 6)}, {"\xC9\xCF\xBA\xA3", {}}};
        return s;
    }

    TempDir dir_;
};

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
    ASSERT_EQ(BuildPackageBytes(Expected(), &want, &error), 1) << error;
    EXPECT_EQ(ReadWholeFile(dir_.file("out.dkv")), std::string(want.begin(), want.end()));

    ToolRun inspect = Kvtool(dir_, "pkg inspect --json " + dir_.file("out.dkv"));
    ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
    nlohmann::json j = nlohmann::json::parse(inspect.out);
    EXPECT_EQ(j["generation"], 520);
    EXPECT_EQ(j["label"], "CORVELLA 测试");
    EXPECT_EQ(j["enciphered"], true);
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
    EXPECT_EQ(j["provinceFixed"]["entries"][0]["records"], 3);
    EXPECT_EQ(j["provinceData"]["entries"][1]["records"], 0);
    EXPECT_EQ(j["provinceData"]["recordSize"], 16);

    ToolRun text = Kvtool(dir_, "pkg inspect " + dir_.file("out.dkv"));
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("magic           0x12345679 (enciphered)"), std::string::npos);
    EXPECT_NE(text.out.find("广东"), std::string::npos);
}

TEST_F(PkgCommand, BadInputGivesOneLineAndANonZeroExit) {
    struct Case {
        const char* name;
        std::string manifest;
        int exitCode;
        const char* message;
    };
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
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(ReadWholeFile(dir_.file("x.dkv")).empty());
    }
    ToolRun garbage = Kvtool(dir_, "pkg inspect " + dir_.file("boot.bin"));
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_NE(garbage.err.find("not a package"), std::string::npos);
    EXPECT_EQ(std::count(garbage.err.begin(), garbage.err.end(), '\n'), 1);
    ToolRun missing = Kvtool(dir_, "pkg inspect " + dir_.file("none.dkv"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

} // namespace
