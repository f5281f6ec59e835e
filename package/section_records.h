// On-file records inside the program and province sections (little-endian).
// Fields are read and written through core/le.h at the offsets these give.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t { PROGRAM_INDEX_TAG = 0x12345678u };

#pragma pack(push, 1)

// Header of the indexed program section.
struct ProgramIndexHeader {
    uint32_t reserved0;
    uint32_t tag; // PROGRAM_INDEX_TAG
    uint32_t reserved1;
    uint32_t entryCount;
    uint8_t reserved2[40];
    uint32_t checksum; // sum of bytes 0 to 55
};

// A program entry of the indexed form; the plain form stores its first 16 bytes.
struct ProgramEntryRecord {
    uint32_t boardId;
    uint32_t dataOffset;
    uint32_t dataSize;
    uint32_t reserved0;
    uint32_t options[13];
    uint8_t reserved1[148];
    uint32_t reserved2;
};

// A province entry of either province section.
struct ProvinceEntryRecord {
    char name[50]; // GBK
    uint32_t recordCount;
};

struct FixedProvinceHeader {
    uint32_t stamp;
    uint32_t entryCount;
};

struct ProvinceDataHeader {
    uint32_t stamp;
    uint32_t aux;
    uint32_t recordSize;
    uint32_t entryCount;
};

#pragma pack(pop)

static_assert(sizeof(ProgramIndexHeader) == 60);
static_assert(offsetof(ProgramIndexHeader, entryCount) == 12);
static_assert(offsetof(ProgramIndexHeader, checksum) == 56);
static_assert(sizeof(ProgramEntryRecord) == 220);
static_assert(offsetof(ProgramEntryRecord, options) == 16);
static_assert(offsetof(ProgramEntryRecord, reserved1) == 68);
static_assert(offsetof(ProgramEntryRecord, reserved2) == 216);
static_assert(sizeof(ProvinceEntryRecord) == 54);
static_assert(sizeof(FixedProvinceHeader) == 8);
static_assert(sizeof(ProvinceDataHeader) == 16);

enum : uint32_t {
    PROGRAM_PLAIN_ENTRY_SIZE = 16,
    PROGRAM_PLAIN_HEADER_SIZE = 4,
};
