/*
 * Finds a province's entry by scanning the section's names in order, and derives both byte sizes
 * from that same search, so a missing entry counts as 0 bytes.
 */
#include "package/province_lookup.h"

#include "package/province_table.h"

const ProvinceEntry* FindProvinceEntry(const ProvinceSection* section, int province) {
    if (section == nullptr || section->entries == nullptr || province < 0 ||
        province >= PROVINCE_COUNT) {
        return nullptr;
    }
    for (uint32_t i = 0; i < section->entryCount; ++i) {
        if (ProvinceNameEqual(section->entries[i].name, kProvinceTable[province])) {
            return &section->entries[i];
        }
    }
    return nullptr;
}

uint64_t ProvinceByteSize(const ProvinceSection* section, int province) {
    const ProvinceEntry* e = FindProvinceEntry(section, province);
    // Widened before multiplying; 0x20000000 records of 8 bytes give 2^32 here but 0 in
    // GetProvinceSize.
    return e == nullptr ? 0 : static_cast<uint64_t>(e->recordCount) * section->recordSize;
}

uint32_t GetProvinceSize(const ProvinceSection* section, int province) {
    const ProvinceEntry* e = FindProvinceEntry(section, province);
    return e == nullptr ? 0 : e->recordCount * section->recordSize;
}
