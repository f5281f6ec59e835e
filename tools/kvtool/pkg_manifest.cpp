/*
 * Builds a PackageRecipe from a JSON manifest and the files it names. LoadPackageManifest parses
 * the text and hands the document and the manifest's folder to a ManifestReader, which checks the
 * keys of an object before it reads the values and loads files as it meets their names. The
 * helpers report trouble by throwing ManifestError with the place in the manifest, and
 * LoadPackageManifest turns that into false and the error text. The recipe is filled in place, so
 * after a failure it can hold the parts read before the error.
 */
#include "tools/kvtool/pkg_manifest.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/text_codec.h"

namespace {

using nlohmann::json;

// A manifest error; the message becomes the command's one-line error.
struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The folder is the reader's only state. File needs it, and so do the members that call File; the
// other helpers are static.
class ManifestReader {
public:
    // The folder must be empty or end in '/', because File puts it in front of a name by plain
    // concatenation.
    explicit ManifestReader(std::string folder) : folder_(std::move(folder)) {}

    // Expects a fresh recipe: a part whose key is absent is left as it was, and program entries
    // are appended to those already there. The plain values at the top are always set, to their
    // defaults if need be.
    void Read(const json& m, PackageRecipe* recipe) {
        // Checked before any value is read, so that a misspelt optional key is an error and does
        // not quietly become a default.
        Object(m, "manifest",
               {"generation", "label", "formatVersion", "enciphered", "allowPartialTeaBlock",
                "sections", "program", "provinceFixed", "provinceData"});
        recipe->generation = static_cast<int>(Number(m, "generation", 520));
        // A label that is present but not a string makes value() throw a json exception, which is
        // reported as an invalid manifest.
        recipe->label = Gbk(m.value("label", std::string()), "label");
        recipe->formatVersion = Number(m, "formatVersion", 5);
        recipe->enciphered = Flag(m, "enciphered");
        recipe->allowPartialTeaBlock = Flag(m, "allowPartialTeaBlock");
        if (m.contains("sections")) {
            Sections(m.at("sections"), recipe);
        }
        if (m.contains("program")) {
            Program(m.at("program"), &recipe->program);
        }
        if (m.contains("provinceFixed")) {
            const json& f = m.at("provinceFixed");
            Object(f, "provinceFixed", {"stamp", "entries"});
            // Set by the key alone: an empty object gives a section that is present with stamp 0
            // and no entries, unlike leaving the key out.
            recipe->provinceFixed.present = true;
            recipe->provinceFixed.stamp = Number(f, "stamp", 0);
            recipe->provinceFixed.entries = Entries(f, "provinceFixed");
        }
        if (m.contains("provinceData")) {
            const json& d = m.at("provinceData");
            Object(d, "provinceData", {"stamp", "aux", "recordSize", "recordForm", "entries"});
            recipe->provinceData.present = true;
            recipe->provinceData.stamp = Number(d, "stamp", 0);
            recipe->provinceData.aux = Number(d, "aux", 0);
            recipe->provinceData.recordSize = Number(d, "recordSize", 0);
            recipe->provinceData.recordForm = RecordForm(d);
            recipe->provinceData.entries = Entries(d, "provinceData");
        }
    }

private:
    // Limits which keys may appear but requires none of them; callers test for the ones they
    // cannot do without.
    static void Object(const json& j, const std::string& where, std::set<std::string> keys) {
        if (!j.is_object()) {
            throw ManifestError(where + ": expected an object");
        }
        for (const auto& [key, value] : j.items()) {
            if (keys.count(key) == 0) {
                throw ManifestError(where + ": unknown key \"" + key + "\"");
            }
        }
    }

    static uint32_t Number(const json& j, const char* key, uint32_t fallback) {
        if (!j.contains(key)) {
            return fallback;
        }
        const json& v = j.at(key);
        // The parser stores only non-negative integers as unsigned, so -1, 5.0 and "5" are all
        // refused. The value is compared in 64 bits before it is narrowed; otherwise 4294967296
        // would wrap to 0.
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFu) {
            throw ManifestError(std::string(key) + ": expected a number from 0 to 4294967295");
        }
        return v.get<uint32_t>();
    }

    static bool Flag(const json& j, const char* key) {
        if (!j.contains(key)) {
            return false;
        }
        if (!j.at(key).is_boolean()) {
            throw ManifestError(std::string(key) + ": expected true or false");
        }
        return j.at(key).get<bool>();
    }

    static ProvinceRecordForm RecordForm(const json& d) {
        if (!d.contains("recordForm")) {
            return PROVINCE_RECORDS_STORED;
        }
        const json& v = d.at("recordForm");
        // Comparing a json value of another type with a string is simply false, so a number here
        // ends at the error below.
        if (v == "stored") {
            return PROVINCE_RECORDS_STORED;
        }
        if (v == "plain") {
            return PROVINCE_RECORDS_PLAIN;
        }
        throw ManifestError("provinceData.recordForm: \"stored\" or \"plain\"");
    }

    static std::string Gbk(const std::string& utf8, const std::string& where) {
        std::string gbk;
        if (!Utf8ToGbk(utf8, &gbk)) {
            throw ManifestError(where + ": text has no GBK form");
        }
        return gbk;
    }

    // Reads the whole file into memory. An empty file is no error and gives an empty vector.
    std::vector<uint8_t> File(const json& name, const std::string& where) const {
        if (!name.is_string() || name.get<std::string>().empty()) {
            throw ManifestError(where + ": expected a file name");
        }
        std::string path = name.get<std::string>();
        // A name without a leading '/' is relative to the manifest: "a/b.bin" in "pkg/m.json"
        // becomes "pkg/a/b.bin". For a manifest given as "m.json" the folder is empty, and the
        // working directory applies.
        if (path[0] != '/') {
            path = folder_ + path;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw ManifestError(where + ": cannot read " + path);
        }
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (in.bad()) {
            throw ManifestError(where + ": cannot read " + path);
        }
        return bytes;
    }

    // A section's value is either a file name or an object with "file" and an optional
    // "buildTime".
    void Sections(const json& s, PackageRecipe* recipe) const {
        if (!s.is_object()) {
            throw ManifestError("sections: expected an object");
        }
        for (const auto& [key, value] : s.items()) {
            int index = SimpleSectionIndex(key);
            if (index < 0) {
                throw ManifestError("sections: unknown section \"" + key + "\"");
            }
            std::string where = "sections." + key;
            // A reference into the recipe, so both the loaded bytes and the build time land there
            // directly.
            std::vector<uint8_t>& plain = recipe->sections[index];
            if (value.is_string()) {
                plain = File(value, where);
                continue;
            }
            Object(value, where, {"file", "buildTime"});
            if (!value.contains("file")) {
                throw ManifestError(where + ": no \"file\"");
            }
            plain = File(value.at("file"), where);
            // The build time is set in the loaded bytes, so the file has to be read first. Without
            // the key those bytes stay as the file has them; the fallback 0 is never used.
            if (value.contains("buildTime") &&
                !SetPlainBuildTime(index, &plain, Number(value, "buildTime", 0))) {
                throw ManifestError(where + ": this section has no build time, or is too short");
            }
        }
    }

    // Skips the three sections that have top-level keys of their own, so naming one of them under
    // "sections" ends in the unknown section error.
    static int SimpleSectionIndex(const std::string& name) {
        for (int i = 0; i < PACKAGE_SECTION_COUNT; ++i) {
            if (i == PACKAGE_SECTION_PROGRAM || i == PACKAGE_SECTION_PROVINCE_FIXED ||
                i == PACKAGE_SECTION_PROVINCE_DATA) {
                continue;
            }
            if (name == PackageSectionName(i)) {
                return i;
            }
        }
        return -1;
    }

    void Program(const json& p, ProgramRecipe* out) const {
        Object(p, "program", {"form", "entries"});
        out->present = true;
        std::string form = p.value("form", std::string("indexed"));
        if (form != "indexed" && form != "plain") {
            throw ManifestError("program.form: \"indexed\" or \"plain\"");
        }
        out->indexed = form == "indexed";
        // Without entries the program still counts as present, in the form chosen above.
        if (!p.contains("entries")) {
            return;
        }
        if (!p.at("entries").is_array()) {
            throw ManifestError("program.entries: expected an array");
        }
        int n = 0;
        for (const json& e : p.at("entries")) {
            // The index in messages counts from 0: an error in the second entry reads
            // "program.entries[1]".
            std::string where = "program.entries[" + std::to_string(n++) + "]";
            Object(e, where, {"board", "image", "options"});
            ProgramEntryRecipe entry;
            entry.boardId = Board(e, where);
            if (e.contains("image")) {
                entry.image = File(e.at("image"), where);
            }
            if (e.contains("options")) {
                const json& o = e.at("options");
                // Fewer numbers than the limit are fine; the remaining options keep the entry's
                // initial values. The 13 in the message is plain text and does not follow
                // PROGRAM_OPTION_COUNT.
                if (!o.is_array() || o.size() > PROGRAM_OPTION_COUNT) {
                    throw ManifestError(where + ".options: an array of at most 13 numbers");
                }
                for (size_t i = 0; i < o.size(); ++i) {
                    // The same test as in Number, which looks values up by key and so cannot serve
                    // array elements.
                    if (!o[i].is_number_unsigned() || o[i].get<uint64_t>() > 0xFFFFFFFFu) {
                        throw ManifestError(where + ".options: numbers from 0 to 4294967295");
                    }
                    entry.options[i] = o[i].get<uint32_t>();
                }
            }
            out->entries.push_back(std::move(entry));
        }
    }

    // The board is required and comes either as a short text, converted by BoardIdFromText, or as
    // the 32-bit number itself.
    static uint32_t Board(const json& e, const std::string& where) {
        if (!e.contains("board")) {
            throw ManifestError(where + ": no \"board\"");
        }
        const json& b = e.at("board");
        if (b.is_string()) {
            std::string text = b.get<std::string>();
            if (text.empty() || text.size() > 4) {
                throw ManifestError(where + ".board: one to four characters");
            }
            return BoardIdFromText(text.c_str());
        }
        if (b.is_number_unsigned() && b.get<uint64_t>() <= 0xFFFFFFFFu) {
            return b.get<uint32_t>();
        }
        throw ManifestError(where + ".board: four characters or a number");
    }

    // Serves both province sections; `where` only names the section in messages. Entries keep the
    // manifest's order, repeated names are not looked for, and an entry without "records" gets no
    // bytes.
    std::vector<ProvinceEntryRecipe> Entries(const json& section, const std::string& where) const {
        std::vector<ProvinceEntryRecipe> entries;
        if (!section.contains("entries")) {
            return entries;
        }
        if (!section.at("entries").is_array()) {
            throw ManifestError(where + ".entries: expected an array");
        }
        int n = 0;
        for (const json& e : section.at("entries")) {
            std::string at = where + ".entries[" + std::to_string(n++) + "]";
            Object(e, at, {"name", "records"});
            if (!e.contains("name") || !e.at("name").is_string()) {
                throw ManifestError(at + ": no \"name\"");
            }
            ProvinceEntryRecipe entry;
            entry.name = Gbk(e.at("name").get<std::string>(), at + ".name");
            if (e.contains("records")) {
                entry.records = File(e.at("records"), at);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::string folder_;
};

} // namespace

bool LoadPackageManifest(const std::string& path, PackageRecipe* recipe, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    size_t slash = path.rfind('/');
    // Keeps the slash: "out/pkg/m.json" gives "out/pkg/", and a bare "m.json" gives an empty
    // folder.
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // ManifestError and json::exception both derive from std::exception, so the general handler
    // must come last or it would take their errors too.
    try {
        json manifest = json::parse(in);
        ManifestReader(folder).Read(manifest, recipe);
    } catch (const ManifestError& e) {
        *error = path + ": " + e.what();
        return false;
    } catch (const json::exception& e) {
        *error = path + ": not a valid manifest (" + e.what() + ")";
        return false;
    } catch (const std::exception& e) {
        *error = path + ": " + e.what();
        return false;
    }
    return true;
}
