/*
 * Checks how a province index is turned into a section entry and a byte size, on sections built in
 * memory instead of loaded from a package. The index selects a name in kProvinceTable, the first
 * entry with that name is taken, and its record count times the section's record size gives the
 * size.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "package/province_lookup.h"
#include "package/province_table.h"

namespace {

// Indices into kProvinceTable, so they must follow its order.
enum { BEIJING = 0, SHANGHAI = 1, XIZANG = 13, TAIWAN = 33 };

ProvinceEntry Entry(const char* name, uint32_t count) {
    ProvinceEntry e;
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.name, name, PROVINCE_NAME_SIZE);
    e.recordCount = count;
    return e; // records stay null: only counts are read here
}

// The section only points at the caller's array, which has to outlive it.
ProvinceSection Section(ProvinceEntry* entries, uint32_t count, uint32_t recordSize) {
    ProvinceSection s;
    std::memset(&s, 0, sizeof s);
    s.entries = entries;
    s.entryCount = count;
    s.recordSize = recordSize;
    return s;
}

TEST(ProvinceLookup, TheFirstEntryOfAProvinceCounts) {
    ProvinceEntry entries[] = {
        Entry("unknown", 9),
        Entry(kProvinceTable[SHANGHAI], 0),
        Entry(kProvinceTable[BEIJING], 3),
        Entry(kProvinceTable[SHANGHAI], 5), // never used: the empty one came first
        Entry(kProvinceTable[BEIJING], 7),
        Entry(kProvinceTable[TAIWAN], 1),
    };
    ProvinceSection s = Section(entries, 6, 16);
    EXPECT_EQ(FindProvinceEntry(&s, BEIJING), &entries[2]);
    EXPECT_EQ(FindProvinceEntry(&s, SHANGHAI), &entries[1]);
    EXPECT_EQ(FindProvinceEntry(&s, XIZANG), nullptr);
    // Beijing gives 3 * 16 = 48 from its first entry, not 7 * 16 from the later one. Indices just
    // outside the table, -1 and 34, give 0.
    const struct {
        int province;
        uint32_t size;
    } cases[] = {{BEIJING, 48}, {SHANGHAI, 0}, {XIZANG, 0}, {TAIWAN, 16}, {-1, 0}, {34, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.province);
        EXPECT_EQ(GetProvinceSize(&s, c.province), c.size);
        EXPECT_EQ(ProvinceByteSize(&s, c.province), c.size);
    }
}

TEST(ProvinceLookup, ASectionWithoutEntriesHasNoProvinces) {
    ProvinceSection s = Section(nullptr, 0, 16);
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        EXPECT_EQ(FindProvinceEntry(&s, i), nullptr);
        EXPECT_EQ(GetProvinceSize(&s, i), 0u);
    }
    EXPECT_EQ(GetProvinceSize(nullptr, BEIJING), 0u);
    EXPECT_EQ(ProvinceByteSize(nullptr, BEIJING), 0u);
}

// The dialog's size is the 32-bit product; the merge sizes with all 64 bits.
TEST(ProvinceLookup, DialogSizeIsThe32BitProduct) {
    ProvinceEntry entries[] = {Entry(kProvinceTable[BEIJING], 0x10000001u)};
    ProvinceSection s = Section(entries, 1, 16);
    // 0x10000001 * 16 is 0x100000010, whose low 32 bits are 0x10, or 16.
    EXPECT_EQ(GetProvinceSize(&s, BEIJING), 16u);
    EXPECT_EQ(ProvinceByteSize(&s, BEIJING), 0x100000010ull);
}

} // namespace
