// The two province sections: a header, an entry list (name and record
// count), then each entry's block of records, in entry order.
#include <cstring>

#include "core/alloc.h"
#include "core/le.h"
#include "package/running_key.h"
#include "package/section_readers.h"
#include "package/section_records.h"
#include "package/tea.h"

namespace {

// What is undone on each entry's copied block. None of these removes the record scramble, so
// province data records keep their first 8 bytes scrambled in memory.
enum BlockTransform { BLOCK_RUNNING_KEY, BLOCK_TEA, BLOCK_AS_STORED };

// Also serves half-filled arrays: ReadEntries zeroes the array first, so entries not reached yet
// hold null.
void FreeEntries(ProvinceEntry* entries, uint32_t count) {
    if (entries == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        CoreFree(entries[i].records);
    }
    CoreFree(entries);
}

// Reads `count` entries from raw + start and their record blocks after them.
// 0 when the list or a block does not fit in the section, or no memory.
int ReadEntries(const uint8_t* raw, uint32_t rawSize, uint64_t start, uint32_t count,
                uint64_t recordSize, BlockTransform transform, ProvinceEntry** out) {
    // The end of the entry list, where the first block starts; from here on pos moves forward
    // block by block and never passes rawSize.
    uint64_t pos = start + static_cast<uint64_t>(count) * sizeof(ProvinceEntryRecord);
    if (pos > rawSize) {
        return 0;
    }
    size_t arrayBytes = static_cast<size_t>(count) * sizeof(ProvinceEntry);
    ProvinceEntry* entries = static_cast<ProvinceEntry*>(CoreAlloc(arrayBytes));
    if (entries == nullptr) {
        return 0;
    }
    std::memset(entries, 0, arrayBytes);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = raw + start + static_cast<uint64_t>(i) * sizeof(ProvinceEntryRecord);
        // The stored name has no terminator when it takes all 50 bytes.
        std::memcpy(entries[i].name, p + offsetof(ProvinceEntryRecord, name), PROVINCE_NAME_SIZE);
        entries[i].recordCount = LoadLe32(p + offsetof(ProvinceEntryRecord, recordCount));
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c = entries[i].recordCount;
        // An entry without records takes no room in the section and keeps a null records pointer.
        if (c == 0) {
            continue;
        }
        uint64_t bytes = c * recordSize;
        // Compared with the room left, as pos + bytes could wrap for a huge record size. With
        // rawSize 1000 and pos 900, eight 12-byte records (96) fit and nine (108) do not.
        if (bytes > rawSize - pos) {
            FreeEntries(entries, count);
            return 0;
        }
        entries[i].records = static_cast<uint8_t*>(CoreAlloc(static_cast<size_t>(bytes)));
        if (entries[i].records == nullptr) {
            FreeEntries(entries, count);
            return 0;
        }
        std::memcpy(entries[i].records, raw + pos, static_cast<size_t>(bytes));
        pos += bytes;
        // Cannot lose bits, since bytes was just found to be no larger than the 32-bit rawSize.
        uint32_t n = static_cast<uint32_t>(bytes);
        if (transform == BLOCK_RUNNING_KEY) {
            // Each entry's block was scrambled from a fresh key.
            RunningKeyState state;
            RunningKeyStateReset(&state);
            RunningKeyStateUnscramble(&state, entries[i].records, n);
        } else if (transform == BLOCK_TEA) {
            TeaDecipherBuffer(entries[i].records, n);
        }
    }
    *out = entries;
    return 1;
}

} // namespace

// Starts by releasing what out holds, so out must be zeroed or filled by an earlier read. Each
// failure after that leaves it empty again.
int ReadFixedProvinceSection(PackageLoad* load, PackageSectionSpan span,
                             FixedProvinceSection* out) {
    EmptyFixedProvinceSection(out);
    if (!ReadSectionBlock(load, span.offset, span.size, &out->raw)) {
        return 0;
    }
    out->rawSize = span.size;
    // The header and entry list lie inside the enciphered area, so this must come before any field
    // is read. It changes raw in place; the blocks in raw keep their running-key scramble, and
    // only the copies in the entries are unscrambled.
    if (load->enciphered) {
        TeaDecipherBuffer(out->raw, out->rawSize);
    }
    if (out->rawSize < sizeof(FixedProvinceHeader)) {
        EmptyFixedProvinceSection(out);
        return 0;
    }
    out->stamp = LoadLe32(out->raw + offsetof(FixedProvinceHeader, stamp));
    out->entryCount = LoadLe32(out->raw + offsetof(FixedProvinceHeader, entryCount));
    // entryCount is already set when ReadEntries fails, but entries is still null then, because
    // ReadEntries frees its own array and hands it over only on success. The cleanup relies on
    // that.
    if (out->entryCount == 0 ||
        !ReadEntries(out->raw, out->rawSize, sizeof(FixedProvinceHeader), out->entryCount,
                     FIXED_PROVINCE_RECORD_SIZE, BLOCK_RUNNING_KEY, &out->entries)) {
        EmptyFixedProvinceSection(out);
        return 0;
    }
    EpochToCalendar(out->stamp, &out->date);
    return 1;
}

int ReadProvinceDataSection(PackageLoad* load, PackageSectionSpan span, ProvinceSection* out) {
    EmptyProvinceSection(out);
    if (!ReadSectionBlock(load, span.offset, span.size, &out->raw)) {
        return 0;
    }
    out->rawSize = span.size;
    if (load->enciphered) {
        TeaDecipherBuffer(out->raw, out->rawSize);
    }
    if (out->rawSize < sizeof(ProvinceDataHeader)) {
        EmptyProvinceSection(out);
        return 0;
    }
    out->stamp = LoadLe32(out->raw + offsetof(ProvinceDataHeader, stamp));
    out->aux = LoadLe32(out->raw + offsetof(ProvinceDataHeader, aux));
    out->recordSize = LoadLe32(out->raw + offsetof(ProvinceDataHeader, recordSize));
    out->entryCount = LoadLe32(out->raw + offsetof(ProvinceDataHeader, entryCount));
    // Enciphered packages encipher each entry's block once more on its own.
    BlockTransform transform = load->enciphered ? BLOCK_TEA : BLOCK_AS_STORED;
    // A record size of 0 has to be refused here: every block would then take 0 bytes and pass the
    // bounds check whatever its record count.
    if (out->entryCount == 0 || out->recordSize == 0 ||
        !ReadEntries(out->raw, out->rawSize, sizeof(ProvinceDataHeader), out->entryCount,
                     out->recordSize, transform, &out->entries)) {
        EmptyProvinceSection(out);
        return 0;
    }
    EpochToCalendar(out->stamp, &out->date);
    return 1;
}

void EmptyFixedProvinceSection(FixedProvinceSection* section) {
    FreeEntries(section->entries, section->entryCount);
    CoreFree(section->raw);
    CoreFree(section->block);
    std::memset(section, 0, sizeof *section);
}

// The records are separate copies, not pointers into raw, so each is freed on its own. The block
// built by MergeProvinceData belongs to the section too and goes with it. Zeroing afterwards lets
// the section be read into or emptied again.
void EmptyProvinceSection(ProvinceSection* section) {
    FreeEntries(section->entries, section->entryCount);
    CoreFree(section->raw);
    CoreFree(section->block);
    std::memset(section, 0, sizeof *section);
}
