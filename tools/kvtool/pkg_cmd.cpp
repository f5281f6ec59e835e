// kvtool pkg inspect / pkg build: package files from the command line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "core/byte_stream.h"
#include "core/calendar.h"
#include "core/text_codec.h"
#include "package/package_directory.h"
#include "package/package_writer.h"
#include "package/province_lookup.h"
#include "package/province_table.h"
#include "package/update_package.h"
#include "tools/kvtool/commands.h"
#include "tools/kvtool/pkg_manifest.h"

namespace {

using nlohmann::json;

// Prints the message to stderr and throws; main catches the exception and returns `code` as the
// exit code. Nothing after a call runs, so whatever has to be released by hand must be released
// before it, as Inspect does with its stream.
[[noreturn]] void Fail(int code, const std::string& message) {
    std::fprintf(stderr, "kvtool pkg: %s\n", message.c_str());
    throw CLI::RuntimeError(code);
}

// The limit matters because the names lie in fixed-size fields: a name that fills its field has no
// terminator, and strnlen then stops at the end of the field.
std::string Utf8(const char* gbk, size_t limit) {
    return GbkToUtf8(std::string_view(gbk, strnlen(gbk, limit)));
}

std::string DateText(const CalendarTime& date) {
    char text[16];
    CalendarDateText(&date, text, sizeof text);
    return text;
}

// Goes from a stamp in epoch seconds to the same date form that DateText gives for the calendar
// dates of the sections.
std::string StampDate(uint32_t stamp) {
    CalendarTime t;
    EpochToCalendar(stamp, &t);
    return DateText(t);
}

// Four printable characters as text, anything else as a hex number.
std::string BoardText(uint32_t id) {
    // The lowest byte is the first character: 0x4135385A gives 5A, 38, 35, 41 and so "Z85A". One
    // byte outside 0x20 to 0x7E turns the whole id into hex, so an id of 0 shows as "0x00000000".
    // The fifth byte of `text` stays 0 and ends the string.
    char text[5] = {};
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((id >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", id);
            return hex;
        }
        text[i] = c;
    }
    return text;
}

// What the loaded package holds of section `index`.
struct Loaded {
    bool present = false; // a block was loaded
    std::string date;     // "" when the kind has none
    int scrambled = 0;
};

// Maps a directory index to the matching member of the package, since the loaded blocks are
// separate members of several types and not an array. A kind without a date or a scrambled mark
// keeps the defaults of Loaded. An index without a case comes back as not present, which
// SectionState reports as "unreadable", so a new section kind needs a case here.
Loaded LoadedSection(const UpdatePackage& p, int index) {
    Loaded l;
    // Shared by the kinds that are held as a PackageSection; it fills all three fields of `l`
    // through the reference.
    auto data = [&l](const PackageSection& s) {
        l.present = s.data != nullptr;
        l.date = DateText(s.date);
        l.scrambled = s.scrambled;
    };
    switch (index) {
    case PACKAGE_SECTION_BOOT:
        l.present = p.boot.data != nullptr;
        l.scrambled = p.boot.scrambled;
        break;
    case PACKAGE_SECTION_PROGRAM:
        l.present = p.program.raw != nullptr;
        break;
    case PACKAGE_SECTION_UPDATE_TOOL:
        l.present = p.updateTool.data != nullptr;
        break;
    case PACKAGE_SECTION_PROVINCE_FIXED:
        l.present = p.provinceFixed.raw != nullptr;
        // The date is read only from a loaded block; otherwise it stays empty and Describe writes
        // null for it.
        l.date = l.present ? DateText(p.provinceFixed.date) : "";
        break;
    case PACKAGE_SECTION_PROVINCE_DATA:
        l.present = p.provinceData.raw != nullptr;
        l.date = l.present ? DateText(p.provinceData.date) : "";
        break;
    case PACKAGE_SECTION_RADAR_MUTE:
        data(p.radarMute);
        break;
    case PACKAGE_SECTION_GPS1:
        data(p.gps1);
        break;
    case PACKAGE_SECTION_GPS2:
        data(p.gps2);
        break;
    case PACKAGE_SECTION_GPS3:
        data(p.gps3);
        break;
    case PACKAGE_SECTION_OLED:
        data(p.oled);
        break;
    case PACKAGE_SECTION_VOICE1:
        data(p.voice1);
        break;
    case PACKAGE_SECTION_VOICE2:
        data(p.voice2);
        break;
    case PACKAGE_SECTION_VOICE3:
        data(p.voice3);
        break;
    case PACKAGE_SECTION_VOICE4:
        data(p.voice4);
        break;
    case PACKAGE_SECTION_VOICE5:
        data(p.voice5);
        break;
    case PACKAGE_SECTION_VOICE6:
        data(p.voice6);
        break;
    case PACKAGE_SECTION_VOICE7:
        data(p.voice7);
        break;
    case PACKAGE_SECTION_VOICE8:
        data(p.voice8);
        break;
    default:
        break;
    }
    return l;
}

// State of a listed section: loaded, ignored (voice 2/4/6 below format 5),
// damaged (its bytes do not lie inside the file) or unreadable.
const char* SectionState(const PackageDirectory& dir, int index, const Loaded& l,
                         const UpdatePackage& p) {
    // The order of the tests decides the answer. A section that this format does not read has no
    // block either, and without this first test it would show as "unreadable".
    if (!PackageSectionRead(&dir, index)) {
        return "ignored";
    }
    // `damagedSections` holds one bit for each directory index: index 5 is the bit 0x20.
    if ((p.damagedSections & (1u << index)) != 0) {
        return "damaged";
    }
    return l.present ? "loaded" : "unreadable";
}

json Entries(const ProvinceEntry* entries, uint32_t count) {
    // Started as an array on purpose: a default json value is null, and a block without entries
    // would print null instead of [].
    json list = json::array();
    for (uint32_t i = 0; i < count; ++i) {
        list.push_back({{"name", Utf8(entries[i].name, sizeof entries[i].name)},
                        {"records", entries[i].recordCount}});
    }
    return list;
}

// The province data entries, each with its bytes and the table province it
// serves (null when its name is in no table entry, or an earlier entry of
// the same name serves it).
json DataEntries(const ProvinceSection& s) {
    json list = json::array();
    for (uint32_t i = 0; i < s.entryCount; ++i) {
        const ProvinceEntry& e = s.entries[i];
        int province = ProvinceIndexOfName(e.name);
        // The lookup returns one entry for each province, so comparing addresses tells whether it
        // is this one. Of two entries with the same name, the first gets the index and the second
        // gets null, although both names are in the table. A negative index is ruled out before
        // the lookup.
        json served =
            province >= 0 && FindProvinceEntry(&s, province) == &e ? json(province) : json(nullptr);
        // The byte count is widened before the multiplication: 268435456 records of 16 bytes make
        // 4294967296, which would wrap to 0 in 32 bits.
        list.push_back({{"name", Utf8(e.name, sizeof e.name)},
                        {"records", e.recordCount},
                        {"bytes", static_cast<uint64_t>(e.recordCount) * s.recordSize},
                        {"province", served}});
    }
    return list;
}

// Every table province as the merge and the province dialog see it.
json Provinces(const ProvinceSection& s) {
    json list = json::array();
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        const ProvinceEntry* e = FindProvinceEntry(&s, i);
        // Provinces without an entry are listed too, with "present" false and 0 records, so the
        // position in the list equals the table index.
        list.push_back({{"index", i},
                        {"name", Utf8(kProvinceTable[i], PROVINCE_TABLE_NAME_SIZE)},
                        {"present", e != nullptr},
                        {"records", e != nullptr ? e->recordCount : 0},
                        {"bytes", ProvinceByteSize(&s, i)}});
    }
    return list;
}

// Copies everything the output needs into one JSON value. Inspect can therefore free the package
// before printing, and the text and the JSON output are made from the same data. Key names and
// value types are a contract with PrintText and PrintProvince, which read them back by name with
// get<>.
json Describe(const std::string& file, const PackageDirectory& dir, const UpdatePackage& p) {
    json j;
    j["file"] = file;
    j["generation"] = PackageDirectoryGeneration(&dir);
    j["label"] = Utf8(reinterpret_cast<const char*>(dir.label), sizeof dir.label);
    j["formatVersion"] = dir.formatVersion;
    j["magic"] = dir.magic;
    j["enciphered"] = dir.magic == PACKAGE_MAGIC_ENCIPHERED;
    json sections = json::array();
    for (int i = 0; i < PACKAGE_SECTION_COUNT; ++i) {
        // A size of 0 marks a kind that the package does not hold; it is left out and not shown as
        // unreadable.
        if (dir.sections[i].size == 0) {
            continue;
        }
        Loaded l = LoadedSection(p, i);
        json s = {{"name", PackageSectionName(i)},
                  {"offset", dir.sections[i].offset},
                  {"size", dir.sections[i].size},
                  {"state", SectionState(dir, i, l, p)},
                  {"scrambled", l.scrambled},
                  {"enciphered", PackageSectionEnciphered(&dir, i) != 0}};
        // A kind without a date gets null here, and PrintText turns that into "-".
        s["date"] = l.date.empty() ? json(nullptr) : json(l.date);
        sections.push_back(s);
    }
    j["sections"] = sections;
    // Damaged: the update refuses such a package.
    j["damaged"] = p.damagedSections != 0;
    // The three blocks from here on are added just when they were loaded. PrintText asks with
    // contains() before it reads one.
    if (p.program.raw != nullptr) {
        json entries = json::array();
        for (uint32_t i = 0; i < p.program.entryCount; ++i) {
            const ProgramEntry& e = p.program.entries[i];
            json options = json::array();
            // The options go out by position, without names, so the order in the list is the slot
            // number.
            for (uint32_t o : e.options) {
                options.push_back(o);
            }
            entries.push_back({{"board", BoardText(e.boardId)},
                               {"boardId", e.boardId},
                               {"dataOffset", e.dataOffset},
                               {"size", e.dataSize},
                               {"options", options}});
        }
        j["program"] = {{"indexed", p.program.indexed != 0}, {"entries", entries}};
    }
    if (p.provinceFixed.raw != nullptr) {
        j["provinceFixed"] = {
            {"stamp", p.provinceFixed.stamp},
            {"date", StampDate(p.provinceFixed.stamp)},
            {"entries", Entries(p.provinceFixed.entries, p.provinceFixed.entryCount)}};
    }
    if (p.provinceData.raw != nullptr) {
        j["provinceData"] = {{"stamp", p.provinceData.stamp},
                             {"date", StampDate(p.provinceData.stamp)},
                             {"aux", p.provinceData.aux},
                             {"recordSize", p.provinceData.recordSize},
                             {"entries", DataEntries(p.provinceData)},
                             {"provinces", Provinces(p.provinceData)}};
    }
    return j;
}

// Terminal columns of UTF-8 text: two for each CJK character, one otherwise.
int DisplayWidth(const std::string& utf8) {
    int width = 0;
    for (unsigned char c : utf8) {
        // Only the first byte of a character is counted; the bytes 0x80 to 0xBF that follow it
        // match neither branch. "北京" is six bytes with two first bytes of 0xE0 or above, which
        // gives 4 columns.
        if (c < 0x80) {
            width += 1;
        } else if (c >= 0xC0) {
            width += c >= 0xE0 ? 2 : 1;
        }
    }
    return width;
}

// Prints either kind of province block. The fixed-record one comes without "recordSize", "aux" and
// "bytes", and operator[] on a const json must not be used with a key that is absent, hence the
// contains() tests.
void PrintProvince(const char* title, const json& s) {
    std::printf("%s: date %s, %zu entries", title, s["date"].get<std::string>().c_str(),
                s["entries"].size());
    if (s.contains("recordSize")) {
        std::printf(", record size %u, aux 0x%08X", s["recordSize"].get<uint32_t>(),
                    s["aux"].get<uint32_t>());
    }
    std::printf("\n");
    for (const json& e : s["entries"]) {
        std::string name = e["name"].get<std::string>();
        // The padding is an empty string printed to the width that is left: "北京" takes 4 columns,
        // so 8 spaces follow. The max is needed because printf takes a negative width as
        // left-justified and would still pad: a name of 14 columns would get 2 spaces instead of
        // none.
        std::printf("  %s%*s %u records", name.c_str(), std::max(0, 12 - DisplayWidth(name)), "",
                    e["records"].get<uint32_t>());
        if (e.contains("bytes")) {
            std::printf(", %llu bytes",
                        static_cast<unsigned long long>(e["bytes"].get<uint64_t>()));
        }
        std::printf("\n");
    }
}

void PrintText(const json& j) {
    std::printf("file            %s\n", j["file"].get<std::string>().c_str());
    std::printf("generation      %d\n", j["generation"].get<int>());
    std::printf("label           %s\n", j["label"].get<std::string>().c_str());
    std::printf("format version  %u\n", j["formatVersion"].get<uint32_t>());
    std::printf("magic           0x%08X%s\n", j["magic"].get<uint32_t>(),
                j["enciphered"].get<bool>() ? " (enciphered)" : "");
    if (j["damaged"].get<bool>()) {
        std::printf("DAMAGED         sections lie outside the file: no update takes this "
                    "package\n");
    }
    // The widths here must agree with the row format below; "0x%08X" is 10 characters, like the
    // "offset" column.
    std::printf("sections\n  %-14s %-10s %10s  %-8s %-9s %-4s %s\n", "name", "offset", "size",
                "date", "scrambled", "tea", "state");
    for (const json& s : j["sections"]) {
        // The null has to be tested first, as get<std::string>() throws on it.
        std::string date = s["date"].is_null() ? "-" : s["date"].get<std::string>();
        std::printf("  %-14s 0x%08X %10u  %-8s %-9d %-4s %s\n",
                    s["name"].get<std::string>().c_str(), s["offset"].get<uint32_t>(),
                    s["size"].get<uint32_t>(), date.c_str(), s["scrambled"].get<int>(),
                    s["enciphered"].get<bool>() ? "yes" : "no",
                    s["state"].get<std::string>().c_str());
    }
    if (j.contains("program")) {
        const json& p = j["program"];
        std::printf("program entries (%s form): %zu\n",
                    p["indexed"].get<bool>() ? "indexed" : "plain", p["entries"].size());
        for (const json& e : p["entries"]) {
            std::printf("  board %-10s size %-9u options", e["board"].get<std::string>().c_str(),
                        e["size"].get<uint32_t>());
            for (const json& o : e["options"]) {
                std::printf(" %u", o.get<uint32_t>());
            }
            std::printf("\n");
        }
    }
    if (j.contains("provinceFixed")) {
        PrintProvince("fixed-record province data", j["provinceFixed"]);
    }
    if (j.contains("provinceData")) {
        PrintProvince("province data", j["provinceData"]);
        std::printf("provinces (first matching entry)\n  %-3s %-10s %10s %12s\n", "#", "name",
                    "records", "bytes");
        for (const json& e : j["provinceData"]["provinces"]) {
            std::printf("  %-3d %s%*s %10u %12llu\n", e["index"].get<int>(),
                        e["name"].get<std::string>().c_str(),
                        std::max(0, 10 - DisplayWidth(e["name"].get<std::string>())), "",
                        e["records"].get<uint32_t>(),
                        static_cast<unsigned long long>(e["bytes"].get<uint64_t>()));
        }
    }
}

void Inspect(const std::string& file, bool asJson) {
    ByteStream stream;
    if (!OpenFileStream(&stream, STREAM_READ, file.c_str())) {
        Fail(KVTOOL_FAILED, "cannot open " + file);
    }
    PackageDirectory dir;
    // The directory is read on its own first. That gives a file that is no package a different
    // message from one whose contents fail to load, and Describe needs the directory beside the
    // package.
    int found = ReadPackageDirectory(&stream, &dir);
    // Released before the result is tested, because Fail throws and would skip it.
    ReleaseStream(&stream);
    if (!found) {
        Fail(KVTOOL_FAILED, file + ": not a package (no valid directory)");
    }
    UpdatePackage* p = LoadUpdatePackage(file.c_str());
    if (p == nullptr) {
        Fail(KVTOOL_FAILED, file + ": cannot be loaded");
    }
    json j = Describe(file, dir, *p);
    // `j` holds copies, so the package is no longer needed. A package with damaged sections also
    // gets this far: it is described with its mark and the command ends normally.
    FreeUpdatePackage(p);
    if (asJson) {
        std::printf("%s\n", j.dump(2).c_str());
    } else {
        PrintText(j);
    }
}

void Build(const std::string& manifest, const std::string& out) {
    PackageRecipe recipe;
    std::string error;
    if (!LoadPackageManifest(manifest, &recipe, &error)) {
        Fail(KVTOOL_USAGE, error);
    }
    std::vector<uint8_t> bytes;
    // Builds in memory before the output is touched. A recipe that cannot be built is thus a usage
    // error that names the manifest, and it leaves no output file; a failure of the write below
    // gets KVTOOL_FAILED. The bytes are also used for the size in the last line.
    if (!BuildPackageBytes(recipe, &bytes, &error)) {
        Fail(KVTOOL_USAGE, manifest + ": " + error);
    }
    if (!WritePackageFile(recipe, out.c_str(), &error)) {
        Fail(KVTOOL_FAILED, error);
    }
    std::printf("%s: %zu bytes\n", out.c_str(), bytes.size());
}

} // namespace

// Must run before main calls AddPkgDemoCommand, which looks up the "pkg" subcommand created here.
void AddPkgCommands(CLI::App& app) {
    auto* pkg = app.add_subcommand("pkg", "inspect and build update package files (.dkv)");
    pkg->require_subcommand(1);

    auto* inspect = pkg->add_subcommand("inspect", "show the directory, sections and entries");
    // Static, like the other option variables below: parsing fills them and runs the callbacks
    // after this function has returned.
    static std::string inspectFile;
    static bool asJson = false;
    inspect->add_option("FILE", inspectFile, "package file")->required();
    inspect->add_flag("--json", asJson, "print JSON instead of text");
    inspect->callback([] { Inspect(inspectFile, asJson); });

    auto* build = pkg->add_subcommand("build", "build a package from a JSON manifest");
    static std::string manifest;
    static std::string out;
    build->add_option("MANIFEST", manifest, "manifest file (see README)")->required();
    build->add_option("OUT", out, "package file to write")->required();
    build->callback([] { Build(manifest, out); });

    AddPkgMergeCommand(*pkg);
}
