// The program section: indexed or plain entry table, then each program image.
#include <cstring>

#include "core/alloc.h"
#include "core/le.h"
#include "package/section_readers.h"
#include "package/section_records.h"

namespace {

// Tag and checksum must both match. A section that fails either is not rejected here; ReadEntries
// then takes it as a plain table, whose first word is the entry count.
int HasIndexedHeader(const uint8_t* raw, uint32_t rawSize) {
    if (rawSize < sizeof(ProgramIndexHeader)) {
        return 0;
    }
    return LoadLe32(raw + offsetof(ProgramIndexHeader, tag)) == PROGRAM_INDEX_TAG &&
           LoadLe32(raw + offsetof(ProgramIndexHeader, checksum)) ==
               ByteSum(raw, offsetof(ProgramIndexHeader, checksum));
}

void DecodeEntry(const uint8_t* p, int indexed, ProgramEntry* out) {
    out->boardId = LoadLe32(p + offsetof(ProgramEntryRecord, boardId));
    out->dataOffset = LoadLe32(p + offsetof(ProgramEntryRecord, dataOffset));
    out->dataSize = LoadLe32(p + offsetof(ProgramEntryRecord, dataSize));
    // The options and reserved words of a plain entry keep the zeros from ReadEntries; reading
    // them here would run beyond its 16 bytes.
    if (!indexed) {
        return;
    }
    for (int i = 0; i < PROGRAM_OPTION_COUNT; ++i) {
        out->options[i] = LoadLe32(p + offsetof(ProgramEntryRecord, options) + 4 * i);
    }
    std::memcpy(out->reserved, p + offsetof(ProgramEntryRecord, reserved1), sizeof out->reserved);
}

// Needs out->raw and out->rawSize set. On failure it leaves out partly filled, and
// ReadProgramSection releases it.
int ReadEntries(PackageLoad* load, uint64_t sectionOffset, ProgramSection* out) {
    const uint8_t* raw = out->raw;
    out->indexed = HasIndexedHeader(raw, out->rawSize);
    uint64_t start = 0;
    uint64_t entrySize = 0;
    if (out->indexed) {
        out->entryCount = LoadLe32(raw + offsetof(ProgramIndexHeader, entryCount));
        start = sizeof(ProgramIndexHeader);
        entrySize = sizeof(ProgramEntryRecord);
    } else {
        if (out->rawSize < PROGRAM_PLAIN_HEADER_SIZE) {
            return 0;
        }
        out->entryCount = LoadLe32(raw);
        start = PROGRAM_PLAIN_HEADER_SIZE;
        entrySize = PROGRAM_PLAIN_ENTRY_SIZE;
    }
    // Computed in 64 bits: a count of 0x10000000 with 16-byte entries makes 2^32, which 32 bits
    // would turn into 0 and accept.
    if (start + out->entryCount * entrySize > out->rawSize) {
        return 0;
    }
    // An empty table is valid and leaves entries null.
    if (out->entryCount == 0) {
        return 1;
    }
    size_t arrayBytes = static_cast<size_t>(out->entryCount) * sizeof(ProgramEntry);
    out->entries = static_cast<ProgramEntry*>(CoreAlloc(arrayBytes));
    if (out->entries == nullptr) {
        return 0;
    }
    // Image pointers must be null before the first read, because a failure halfway makes
    // EmptyProgramSection free the image of every entry.
    std::memset(out->entries, 0, arrayBytes);
    for (uint32_t i = 0; i < out->entryCount; ++i) {
        DecodeEntry(raw + start + i * entrySize, out->indexed, &out->entries[i]);
    }
    // Images are read from the file at section offset + dataOffset.
    for (uint32_t i = 0; i < out->entryCount; ++i) {
        ProgramEntry* e = &out->entries[i];
        if (e->dataSize == 0) {
            continue;
        }
        if (!ReadSectionBlock(load, sectionOffset + e->dataOffset, e->dataSize, &e->image)) {
            return 0;
        }
        // The image stays as stored; this flag tells later code that it still has to be
        // unscrambled.
        e->imageScrambled = 1;
    }
    return 1;
}

} // namespace

// Releases what out held before, so out must be zeroed or hold an earlier result, never
// uninitialised memory.
int ReadProgramSection(PackageLoad* load, PackageSectionSpan span, ProgramSection* out) {
    EmptyProgramSection(out);
    if (!ReadSectionBlock(load, span.offset, span.size, &out->raw)) {
        return 0;
    }
    out->rawSize = span.size;
    if (!ReadEntries(load, span.offset, out)) {
        EmptyProgramSection(out);
        return 0;
    }
    return 1;
}

void EmptyProgramSection(ProgramSection* section) {
    // entryCount is set before the array is allocated, so it can be non-zero while entries is
    // null.
    if (section->entries != nullptr) {
        for (uint32_t i = 0; i < section->entryCount; ++i) {
            CoreFree(section->entries[i].image);
        }
    }
    CoreFree(section->entries);
    CoreFree(section->raw);
    std::memset(section, 0, sizeof *section);
}
