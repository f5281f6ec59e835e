// Stored form of each section kind, from its plain description.
#include <cstring>

#include "core/le.h"
#include "package/package_writer_internal.h"
#include "package/record_scramble.h"
#include "package/running_key.h"
#include "package/section_records.h"
#include "package/tea.h"

namespace {

// Which sections are enciphered when the package is. EncodeSection applies this to sections given
// as plain bytes; the two province sections are encoded before that test and encipher themselves.
// The voice, boot, OLED and program sections stay unenciphered even in an enciphered package.
bool IsTeaSection(int index) {
    return index == PACKAGE_SECTION_RADAR_MUTE || index == PACKAGE_SECTION_GPS1 ||
           index == PACKAGE_SECTION_GPS2 || index == PACKAGE_SECTION_GPS3 ||
           index == PACKAGE_SECTION_PROVINCE_FIXED || index == PACKAGE_SECTION_PROVINCE_DATA;
}

// Sections scrambled as one piece from start to end. Program images and fixed-province blocks use
// the same key stream but are scrambled piece by piece in their own encoders, so they are not
// listed here.
bool IsRunningKeySection(int index) {
    return index == PACKAGE_SECTION_BOOT || index == PACKAGE_SECTION_GPS1 ||
           index == PACKAGE_SECTION_GPS2 || index == PACKAGE_SECTION_OLED;
}

// Returns 0 so that callers can report and leave in one statement; a null error only drops the
// text.
int Fail(std::string* error, int index, const std::string& why) {
    if (error != nullptr) {
        *error = std::string(PackageSectionName(index)) + ": " + why;
    }
    return 0;
}

// The key state starts anew on every call, so one call must cover exactly one piece that the
// reader unscrambles by itself. Splitting a piece over two calls would give different bytes.
void Scramble(uint8_t* data, size_t size) {
    RunningKeyState state;
    RunningKeyStateReset(&state);
    RunningKeyStateScramble(&state, data, static_cast<uint32_t>(size));
}

// Enciphers data[from, from + size) in place; refuses a partial tail unless allowed.
int Encipher(const PackageRecipe& recipe, int index, std::vector<uint8_t>* data, size_t from,
             size_t size, std::string* error) {
    // For example 36 bytes leave 36 % 8 = 4 over, so the piece is refused unless the recipe allows
    // partial blocks.
    if (size % 8 != 0 && !recipe.allowPartialTeaBlock) {
        return Fail(error, index,
                    "enciphered piece of " + std::to_string(size) +
                        " bytes is not a whole number of 8-byte blocks");
    }
    TeaEncipherBuffer(data->data() + from, static_cast<uint32_t>(size));
    return 1;
}

void Append32(std::vector<uint8_t>* out, uint32_t value) {
    uint8_t b[4];
    StoreLe32(b, value);
    out->insert(out->end(), b, b + 4);
}

// Writes the name and count list that stands before all record blocks. recordSize must not be 0,
// because it divides. With 12-byte records, 36 bytes give a count of 3, while 40 bytes leave 4
// over and are refused. On failure the entries already appended stay in out.
int AppendEntryList(const std::vector<ProvinceEntryRecipe>& entries, size_t recordSize, int index,
                    std::vector<uint8_t>* out, std::string* error) {
    for (const ProvinceEntryRecipe& e : entries) {
        if (e.name.size() > PROVINCE_NAME_SIZE) {
            return Fail(error, index, "province name over 50 bytes");
        }
        if (e.records.size() % recordSize != 0) {
            return Fail(error, index, "records of \"" + e.name + "\" are not whole records");
        }
        // Zeroed first, so a short name is padded with zero bytes; a name of exactly 50 bytes has
        // no terminator.
        uint8_t record[sizeof(ProvinceEntryRecord)] = {};
        std::memcpy(record, e.name.data(), e.name.size());
        StoreLe32(record + offsetof(ProvinceEntryRecord, recordCount),
                  static_cast<uint32_t>(e.records.size() / recordSize));
        out->insert(out->end(), record, record + sizeof record);
    }
    return 1;
}

// Enciphered province sections are padded to whole blocks: the reader
// ignores what follows the last record block.
int EncipherWholeSection(const PackageRecipe& recipe, int index, std::vector<uint8_t>* out,
                         std::string* error) {
    // Rounds up to a multiple of 8: 44 becomes 51 / 8 * 8 = 48, and 48 stays 48. The padding has
    // to be added before enciphering, and it means that Encipher never refuses the whole section.
    out->resize((out->size() + 7) / 8 * 8, 0);
    return Encipher(recipe, index, out, 0, out->size(), error);
}

// Each block is scrambled first and the finished section enciphered last; ReadFixedProvinceSection
// undoes this in reverse, deciphering everything before it unscrambles the blocks.
int EncodeFixedProvince(const PackageRecipe& recipe, std::vector<uint8_t>* out,
                        std::string* error) {
    const int index = PACKAGE_SECTION_PROVINCE_FIXED;
    const FixedProvinceRecipe& f = recipe.provinceFixed;
    // The reader rejects a section whose entry count is 0, so one is not written.
    if (f.entries.empty()) {
        return Fail(error, index, "no entries");
    }
    Append32(out, f.stamp);
    Append32(out, static_cast<uint32_t>(f.entries.size()));
    if (!AppendEntryList(f.entries, FIXED_PROVINCE_RECORD_SIZE, index, out, error)) {
        return 0;
    }
    for (const ProvinceEntryRecipe& e : f.entries) {
        // Kept as an offset, not a pointer, because the insert may move the buffer.
        size_t at = out->size();
        out->insert(out->end(), e.records.begin(), e.records.end());
        Scramble(out->data() + at, e.records.size()); // each block from a fresh key
    }
    // Without enciphering the section ends right after its last block, with no padding.
    return !recipe.enciphered || EncipherWholeSection(recipe, index, out, error);
}

int EncodeProvinceData(const PackageRecipe& recipe, std::vector<uint8_t>* out, std::string* error) {
    const int index = PACKAGE_SECTION_PROVINCE_DATA;
    const ProvinceDataRecipe& d = recipe.provinceData;
    if (d.entries.empty()) {
        return Fail(error, index, "no entries");
    }
    // Must come before AppendEntryList, which takes a remainder by this size.
    if (d.recordSize == 0) {
        return Fail(error, index, "record size 0");
    }
    const bool plain = d.recordForm == PROVINCE_RECORDS_PLAIN;
    // RecordScramble rewrites 8 bytes, so in a shorter record it would run into the next one, or
    // past the end after the last.
    if (plain && d.recordSize < RECORD_SCRAMBLED_SIZE) {
        return Fail(error, index, "plain records need a record size of at least 8");
    }
    Append32(out, d.stamp);
    Append32(out, d.aux);
    Append32(out, d.recordSize);
    Append32(out, static_cast<uint32_t>(d.entries.size()));
    if (!AppendEntryList(d.entries, d.recordSize, index, out, error)) {
        return 0;
    }
    // The layers go on in a fixed order: record scramble, then TEA for each block, then TEA over
    // the whole section. A block cannot be padded as the section is, because the reader finds the
    // next block at record count times record size. Three records of 12 bytes make 36, which
    // Encipher refuses unless partial blocks are allowed.
    for (const ProvinceEntryRecipe& e : d.entries) {
        size_t at = out->size();
        out->insert(out->end(), e.records.begin(), e.records.end());
        if (plain) {
            for (size_t r = 0; r < e.records.size(); r += d.recordSize) {
                RecordScramble(out->data() + at + r);
            }
        }
        // Each block is enciphered on its own, then the whole section again.
        if (recipe.enciphered && !e.records.empty() &&
            !Encipher(recipe, index, out, at, e.records.size(), error)) {
            return 0;
        }
    }
    return !recipe.enciphered || EncipherWholeSection(recipe, index, out, error);
}

// Lays out header, entry table and images in that order. The header and table are sized and zeroed
// first, then each image is appended and its entry filled in. Offsets count from the start of the
// section, without gaps: after a 100-byte image, the next image's offset is 100 higher.
void EncodeProgram(const PackageRecipe& recipe, std::vector<uint8_t>* out) {
    const ProgramRecipe& p = recipe.program;
    const size_t count = p.entries.size();
    const size_t headerSize =
        p.indexed ? sizeof(ProgramIndexHeader) : size_t{PROGRAM_PLAIN_HEADER_SIZE};
    const size_t entrySize =
        p.indexed ? sizeof(ProgramEntryRecord) : size_t{PROGRAM_PLAIN_ENTRY_SIZE};
    size_t imageAt = headerSize + count * entrySize;
    out->assign(imageAt, 0);
    uint8_t* header = out->data();
    if (p.indexed) {
        StoreLe32(header + offsetof(ProgramIndexHeader, tag), PROGRAM_INDEX_TAG);
        StoreLe32(header + offsetof(ProgramIndexHeader, entryCount), static_cast<uint32_t>(count));
        // Stored last of the header fields, because it sums all the bytes before it, the tag and
        // count included.
        StoreLe32(header + offsetof(ProgramIndexHeader, checksum),
                  ByteSum(header, offsetof(ProgramIndexHeader, checksum)));
    } else {
        StoreLe32(header, static_cast<uint32_t>(count));
    }
    for (size_t i = 0; i < count; ++i) {
        const ProgramEntryRecipe& e = p.entries[i];
        size_t at = out->size();
        // Taken anew for each entry, since appending the previous image may have moved the buffer.
        // Both table forms keep these three fields at the same offsets, so one set of stores
        // serves both.
        uint8_t* rec = out->data() + headerSize + i * entrySize;
        StoreLe32(rec + offsetof(ProgramEntryRecord, boardId), e.boardId);
        StoreLe32(rec + offsetof(ProgramEntryRecord, dataOffset),
                  e.image.empty() ? 0 : static_cast<uint32_t>(at));
        StoreLe32(rec + offsetof(ProgramEntryRecord, dataSize),
                  static_cast<uint32_t>(e.image.size()));
        // A plain entry has only 16 bytes; options written there would not belong to it.
        if (p.indexed) {
            for (int k = 0; k < PROGRAM_OPTION_COUNT; ++k) {
                StoreLe32(rec + offsetof(ProgramEntryRecord, options) + 4 * k, e.options[k]);
            }
        }
        out->insert(out->end(), e.image.begin(), e.image.end());
        Scramble(out->data() + at, e.image.size());
    }
}

} // namespace

bool RecipeHasSection(const PackageRecipe& recipe, int index) {
    // Stored bytes decide alone: an empty stored vector makes the section absent even when the
    // recipe also describes it.
    if (recipe.stored[index].has_value()) {
        return !recipe.stored[index]->empty();
    }
    // For these three the flag counts, not the entries. A present program without entries is still
    // written, as a table with count 0, while a present province section without entries makes its
    // encoder fail.
    switch (index) {
    case PACKAGE_SECTION_PROGRAM:
        return recipe.program.present;
    case PACKAGE_SECTION_PROVINCE_FIXED:
        return recipe.provinceFixed.present;
    case PACKAGE_SECTION_PROVINCE_DATA:
        return recipe.provinceData.present;
    default:
        return !recipe.sections[index].empty();
    }
}

int EncodeSection(const PackageRecipe& recipe, int index, std::vector<uint8_t>* stored,
                  std::string* error) {
    stored->clear();
    if (recipe.stored[index].has_value()) {
        *stored = *recipe.stored[index];
        return 1;
    }
    // An absent section is a success with no bytes, not an error.
    if (!RecipeHasSection(recipe, index)) {
        return 1;
    }
    switch (index) {
    case PACKAGE_SECTION_PROGRAM:
        EncodeProgram(recipe, stored);
        return 1;
    case PACKAGE_SECTION_PROVINCE_FIXED:
        return EncodeFixedProvince(recipe, stored, error);
    case PACKAGE_SECTION_PROVINCE_DATA:
        return EncodeProvinceData(recipe, stored, error);
    default:
        break;
    }
    *stored = recipe.sections[index];
    // Scrambling comes before enciphering. GPS 1 and GPS 2 get both, so swapping the two steps
    // would store bytes that no longer decode in the reader's order.
    if (IsRunningKeySection(index)) {
        Scramble(stored->data(), stored->size());
    }
    // No padding here, unlike the province sections: added bytes would come back as part of the
    // content. A size that is not a multiple of 8 is therefore refused or left with a partial
    // tail.
    if (recipe.enciphered && IsTeaSection(index)) {
        return Encipher(recipe, index, stored, 0, stored->size(), error);
    }
    return 1;
}

// Going through bytes keeps the result independent of the host's byte order: "Z85A" is 5A 38 35 41
// and loads as 0x4135385A. Null gives 0, and characters after the fourth are ignored.
uint32_t BoardIdFromText(const char* text) {
    uint8_t b[4] = {};
    for (int i = 0; i < 4 && text != nullptr && text[i] != '\0'; ++i) {
        b[i] = static_cast<uint8_t>(text[i]);
    }
    return LoadLe32(b);
}

int PackageBuildTimeOffset(int index) {
    switch (index) {
    case PACKAGE_SECTION_VOICE1:
    case PACKAGE_SECTION_VOICE2:
    case PACKAGE_SECTION_VOICE3:
    case PACKAGE_SECTION_VOICE4:
    case PACKAGE_SECTION_VOICE5:
    case PACKAGE_SECTION_VOICE6:
        return 4;
    case PACKAGE_SECTION_RADAR_MUTE:
    case PACKAGE_SECTION_VOICE7:
    case PACKAGE_SECTION_VOICE8:
    case PACKAGE_SECTION_GPS1:
    case PACKAGE_SECTION_GPS2:
    case PACKAGE_SECTION_GPS3:
    case PACKAGE_SECTION_OLED:
        return 0;
    default:
        return -1;
    }
}

int SetPlainBuildTime(int index, std::vector<uint8_t>* plain, uint32_t seconds) {
    int at = PackageBuildTimeOffset(index);
    // The test for a negative offset must come before the size test: -1 cast to size_t plus 4
    // wraps to 3 and would let short content through. For voice 1, offset 4 needs at least 8
    // bytes.
    if (plain == nullptr || at < 0 || plain->size() < static_cast<size_t>(at) + 4) {
        return 0;
    }
    StoreLe32(plain->data() + at, seconds);
    return 1;
}
