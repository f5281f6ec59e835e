// kvtool pkg demo: the demo's version server content: a package for this
// build's brand that does not fit into a 2 MiB device without a province
// choice, packed into a ZIP archive, and the brand's version file naming it.

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common_z85/program_lookup.h"
#include "core/file_system.h"
#include "core/text_codec.h"
#include "net/brand_table.h"
#include "package/archive_writer.h"
#include "package/package_writer.h"
#include "package/province_table.h"
#include "tools/kvtool/commands.h"

namespace {

// 2024-06-01 00:00:00 UTC: newer than the data of kvsim's provisioned presets.
constexpr uint32_t kDemoTime = 1717200000u;
// Written as the first line of the version file. It is a plain number that reads as the day of
// kDemoTime; neither is derived from the other, and the label in DemoRecipe repeats the digits, so
// a new date means changing all three.
constexpr int kDemoVersion = 20240601;
// ProvinceRecords writes a key to bytes 4 to 7, so a record needs at least 8 bytes. With 16, a KiB
// holds exactly 64 records and the sizes in the table come out even.
constexpr uint32_t kRecordSize = 16;

// Used both for the file on disk and for the URL in the version file, which therefore agree.
constexpr char kArchiveName[] = "corvella-demo.zip";
constexpr char kMemberName[] = "corvella-demo.dkv";

// Provinces of the demo's province data and their sizes in KiB; together far
// more than the room a 2 MiB device leaves after the other sections.
struct DemoProvince {
    const char* utf8Name;
    uint32_t kib;
};
// The sizes add up to 3160 KiB, more than the whole 2048 KiB of a 2 MiB device. The position in
// the list also sets the seed of a province's records.
const DemoProvince kProvinces[] = {
    {"北京", 300}, {"上海", 260}, {"天津", 120}, {"重庆", 180}, {"河北", 220}, {"山东", 340},
    {"江苏", 330}, {"浙江", 310}, {"广东", 420}, {"四川", 250}, {"湖北", 200}, {"河南", 230},
};

[[noreturn]] void Fail(int code, const std::string& text) {
    std::fprintf(stderr, "kvtool pkg demo: %s\n", text.c_str());
    throw CLI::RuntimeError(code);
}

// Filler that deflates well, so the archive stays small.
std::vector<uint8_t> Filler(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) {
        // The first term stays the same for 64 bytes while the second repeats every 7. With seed
        // 1, byte 0 is 31 and byte 1 is 30, and byte 64 is 32 ^ 1 = 33. The seed shifts the start,
        // so the sections differ in content.
        bytes[i] = static_cast<uint8_t>((i / 64 + seed * 31) ^ (i % 7));
    }
    return bytes;
}

std::vector<uint8_t> Section(int index, uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = Filler(size, seed);
    // Comes after the filler, which would otherwise overwrite the time.
    SetPlainBuildTime(index, &bytes, kDemoTime);
    return bytes;
}

// Plain province records whose keys (bytes 4-7, big-endian) rise through the entry.
std::vector<uint8_t> ProvinceRecords(uint32_t count, uint32_t seed) {
    std::vector<uint8_t> records(static_cast<size_t>(count) * kRecordSize);
    for (uint32_t r = 0; r < count; ++r) {
        uint8_t* record = records.data() + static_cast<size_t>(r) * kRecordSize;
        // Rises by 3 from record to record, and the mask must not wrap it. The highest key in the
        // demo belongs to the twelfth province: 480000 + 14719 * 3 = 524157, below the limit of
        // 1048575. Larger provinces or more of them have to stay under that limit to keep the keys
        // rising.
        uint32_t key = (seed * 40000 + r * 3) & 0xFFFFF;
        for (uint32_t b = 0; b < kRecordSize; ++b) {
            record[b] = static_cast<uint8_t>(seed + r + b);
        }
        // Written after the fill loop, which also covers these four bytes. The first key of seed 1
        // is 40000, or 0x9C40, stored as 00 00 9C 40.
        record[4] = static_cast<uint8_t>(key >> 24);
        record[5] = static_cast<uint8_t>(key >> 16);
        record[6] = static_cast<uint8_t>(key >> 8);
        record[7] = static_cast<uint8_t>(key);
    }
    return records;
}

PackageRecipe DemoRecipe() {
    PackageRecipe recipe;
    recipe.label = std::string(BRAND_LABEL) + " demo 20240601";
    recipe.sections[PACKAGE_SECTION_BOOT] = Filler(8 * 1024, 1);
    recipe.sections[PACKAGE_SECTION_VOICE1] = Section(PACKAGE_SECTION_VOICE1, 256 * 1024, 2);
    recipe.sections[PACKAGE_SECTION_VOICE3] = Section(PACKAGE_SECTION_VOICE3, 256 * 1024, 3);
    recipe.sections[PACKAGE_SECTION_RADAR_MUTE] = Section(PACKAGE_SECTION_RADAR_MUTE, 32 * 1024, 4);
    recipe.sections[PACKAGE_SECTION_UPDATE_TOOL] = Filler(16 * 1024, 5);
    recipe.sections[PACKAGE_SECTION_OLED] = Section(PACKAGE_SECTION_OLED, 16 * 1024, 6);
    // The nationwide GPS data: too large for a 2 MiB device.
    recipe.sections[PACKAGE_SECTION_GPS3] = Section(PACKAGE_SECTION_GPS3, 1536 * 1024, 7);

    ProgramEntryRecipe program;
    program.boardId = BoardIdFromText("Z85A");
    program.image = Filler(48 * 1024, 8);
    program.options[PROGRAM_OPTION_SERVER_SIZE] = 0x10000;
    program.options[PROGRAM_OPTION_PROGRAM_VERSION] = 426;
    program.options[PROGRAM_OPTION_LAYOUT_502] = 1;
    program.options[PROGRAM_OPTION_TRACK_SIZE] = 0x10000;
    program.options[PROGRAM_OPTION_HAS_EXT_SETTING] = 1;
    program.options[PROGRAM_OPTION_HAS_OLED] = 1;
    program.options[PROGRAM_OPTION_GPS_SET_C] = 1; // GPS 3, or the province block
    program.options[PROGRAM_OPTION_DATA_MODE_FLAG] = 1;
    recipe.program.present = true;
    // Stores a copy, so the entry has to be complete by now; later changes to `program` would not
    // reach the recipe.
    recipe.program.entries.push_back(program);

    recipe.provinceData.present = true;
    recipe.provinceData.stamp = kDemoTime;
    recipe.provinceData.recordSize = kRecordSize;
    recipe.provinceData.recordForm = PROVINCE_RECORDS_PLAIN;
    uint32_t seed = 1;
    for (const DemoProvince& p : kProvinces) {
        ProvinceEntryRecipe entry;
        // Names are kept as UTF-8 in the table above but go into the package as GBK. A failed
        // conversion ends the command rather than leaving a province out.
        if (!Utf8ToGbk(p.utf8Name, &entry.name)) {
            Fail(KVTOOL_FAILED, "no GBK form of a province name");
        }
        // 300 KiB become 300 * 1024 / 16 = 19200 records. The seed grows with each province, so
        // each starts at another key.
        entry.records = ProvinceRecords(p.kib * 1024 / kRecordSize, seed++);
        recipe.provinceData.entries.push_back(entry);
    }
    return recipe;
}

void MakeFolder(const std::string& path) {
    // A folder that is already there is fine, which lets the demo be written again into the same
    // DIR. errno is read straight after the call, before anything else can change it.
    if (!FolderCreateShared(path.c_str()) && errno != EEXIST) {
        Fail(KVTOOL_FAILED, "cannot create " + path);
    }
}

void DemoCommand(const std::string& dir, const std::string& baseUrl) {
    PathInfo info;
    if (!PathLookThrough(dir.c_str(), &info) || info.kind != PATH_KIND_FOLDER) {
        Fail(KVTOOL_USAGE, "not a folder: " + dir);
    }
    const std::string files = dir + "/UserFiles/File";
    // The parent comes first, as each call makes one level. DIR itself must exist already.
    MakeFolder(dir + "/UserFiles");
    MakeFolder(files);

    std::vector<uint8_t> package;
    std::string error;
    if (!BuildPackageBytes(DemoRecipe(), &package, &error)) {
        Fail(KVTOOL_FAILED, "demo package: " + error);
    }
    const std::string archive = files + "/" + kArchiveName;
    if (!WriteZipArchive(archive.c_str(), {{kMemberName, package}}, &error)) {
        Fail(KVTOOL_FAILED, error);
    }
    std::printf("%s: %s (%zu bytes) with version %d\n", archive.c_str(), kMemberName,
                package.size(), kDemoVersion);
    std::printf("province data (KiB):");
    for (const DemoProvince& p : kProvinces) {
        std::printf(" %s %u", p.utf8Name, p.kib);
    }
    std::printf("\n");
    // Without --base-url the archive is the whole result, and a version file already in the folder
    // is left as it is.
    if (baseUrl.empty()) {
        return;
    }
    const BrandVersionFile* brand = FindBrandVersionFile(BRAND_LABEL);
    // Checked after the archive has been written, so the archive stays in place when this fails.
    if (brand == nullptr || brand->secondServer) {
        Fail(KVTOOL_FAILED, "this build's brand has no version file under /UserFiles/File/");
    }
    std::string base = baseUrl;
    // The path added below starts with a slash, so a base that ends in one would give
    // "//UserFiles".
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const std::string versionFile = files + "/" + brand->fileName;
    // Two lines, the version and the package URL, both ended by CR LF. The path in the URL mirrors
    // the folders made above, so it fits when DIR itself is the served folder.
    const std::string text =
        std::to_string(kDemoVersion) + "\r\n" + base + "/UserFiles/File/" + kArchiveName + "\r\n";
    std::FILE* f = FileOpen(versionFile.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first in the condition, so the file is closed even after a short write. Its
    // result counts because buffered data may reach the disk only then, and a full disk may show
    // up just here.
    written = (f != nullptr && std::fclose(f) == 0) && written;
    if (!written) {
        Fail(KVTOOL_FAILED, "cannot write " + versionFile);
    }
    std::printf("%s: version %d, %s/UserFiles/File/%s\n", versionFile.c_str(), kDemoVersion,
                base.c_str(), kArchiveName);
}

} // namespace

void AddPkgDemoCommand(CLI::App& pkg) {
    auto* demo = pkg.add_subcommand(
        "demo", "write the demo package (a ZIP under DIR/UserFiles/File/) and its version file");
    // Static because the callback runs during parsing, after this function has returned.
    static std::string dir;
    static std::string baseUrl;
    demo->add_option("DIR", dir, "folder to serve with kvtool serve")->required();
    demo->add_option("--base-url", baseUrl,
                     "URL of DIR on the server (http://127.0.0.1:PORT): also write the brand's "
                     "version file naming the package")
        ->type_name("URL");
    demo->callback([] { DemoCommand(dir, baseUrl); });
}
