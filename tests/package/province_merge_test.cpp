#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/le.h"
#include "package/province_lookup.h"
#include "package/province_merge.h"
#include "package/record_quicksort.h"
#include "package/record_scramble.h"
#include "tests/package/package_fixtures.h"

namespace {

enum {
    BEIJING = 0,
    SHANGHAI = 1,
    TIANJIN = 2,
    XIZANG = 13,
    GUANGDONG = 27,
};
constexpr uint32_t kR = 16;
constexpr uint32_t kAux = 0xA5A50001u;

using Flags = std::array<int32_t, PROVINCE_COUNT>;

Flags Select(std::initializer_list<int> provinces) {
    Flags f = {};
    for (int i : provinces) {
        f[i] = 1;
    }
    return f;
}

// A record in the clear: bytes 4-7 hold W big-endian, byte 8 onwards `tag`,
// bytes 0-3 vary with the tag.
std::vector<uint8_t> PlainRecord(uint32_t w, uint8_t tag, uint32_t size = kR) {
    std::vector<uint8_t> r(size, tag);
    StoreLe32(r.data(), 0x01010101u * tag ^ 0x5A0000u);
    StoreBe32(r.data() + 4, w);
    return r;
}

// Records of the given key units (the low 20 bits of W) and tags, in the clear.
std::vector<uint8_t> PlainRecords(const std::vector<std::pair<uint32_t, char>>& keys) {
    std::vector<uint8_t> out;
    for (const auto& [key, tag] : keys) {
        std::vector<uint8_t> r = PlainRecord(key, static_cast<uint8_t>(tag));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

std::string Name(int province) { return kProvinceTable[province]; }

PackageRecipe DataRecipe(std::vector<ProvinceEntryRecipe> entries, uint32_t recordSize = kR,
                         ProvinceRecordForm form = PROVINCE_RECORDS_PLAIN) {
    PackageRecipe s;
    s.label = "CORVELLA";
    s.provinceData.present = true;
    s.provinceData.stamp = kProvinceStamp;
    s.provinceData.aux = kAux;
    s.provinceData.recordSize = recordSize;
    s.provinceData.recordForm = form;
    s.provinceData.entries = std::move(entries);
    return s;
}

PackagePtr Load(const PackageRecipe& recipe) {
    PackagePtr p = LoadBytes(BuildOrFail(recipe));
    EXPECT_NE(p, nullptr);
    return p;
}

int Merge(UpdatePackage* p, const Flags& flags) { return MergeProvinceData(p, flags.data()); }

// The tags (byte 8) of the block's records, in block order.
std::string Tags(const ProvinceSection& s) {
    std::string tags;
    for (uint32_t at = PROVINCE_BLOCK_HEADER_SIZE; at + s.recordSize <= s.blockSize;
         at += s.recordSize) {
        tags += static_cast<char>(s.block[at + 8]);
    }
    return tags;
}

void ExpectHeader(const ProvinceSection& s, uint32_t count) {
    ASSERT_NE(s.block, nullptr);
    EXPECT_EQ(s.blockSize, PROVINCE_BLOCK_HEADER_SIZE + count * s.recordSize);
    EXPECT_EQ(LoadLe32(s.block), kProvinceStamp);
    EXPECT_EQ(LoadLe32(s.block + 4), kAux);
    EXPECT_EQ(LoadLe32(s.block + 8), s.recordSize);
    EXPECT_EQ(LoadLe32(s.block + 12), count);
    EXPECT_EQ(s.blockScrambled, 0);
}

TEST(ProvinceRecordKey, LowTwentyBitsOfTheUnscrambledWordTimesTen) {
    const struct {
        uint32_t w;
        int32_t key;
    } cases[] = {
        {0, 0},
        {1, 10},
        {0x000FFFFFu, 10485750},
        {0x12345678u, 0x45678 * 10},
        {0xFFF00003u, 30},
        {0x80000000u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        std::vector<uint8_t> r = PlainRecord(c.w, 1);
        RecordScramble(r.data());
        EXPECT_EQ(ProvinceRecordKey(r.data()), c.key);
    }
}

TEST(ProvinceRecordKey, CompareIsTheDifferenceAndIgnoresHighBits) {
    auto stored = [](uint32_t w, uint8_t tag) {
        std::vector<uint8_t> r = PlainRecord(w, tag);
        RecordScramble(r.data());
        return r;
    };
    std::vector<uint8_t> low = stored(0x00012345u, 1);
    std::vector<uint8_t> high = stored(0xABC12345u, 2); // differs only above bit 19
    std::vector<uint8_t> larger = stored(0x00012346u, 3);
    EXPECT_EQ(ProvinceRecordCompare(low.data(), high.data()), 0);
    EXPECT_EQ(ProvinceRecordCompare(high.data(), low.data()), 0);
    EXPECT_EQ(ProvinceRecordCompare(low.data(), larger.data()), -10);
    EXPECT_EQ(ProvinceRecordCompare(larger.data(), high.data()), 10);
    // Bytes after the first 8 take no part.
    high[9] ^= 0xFF;
    EXPECT_EQ(ProvinceRecordCompare(low.data(), high.data()), 0);
}

// Two-byte records: key, tag.
int CompareFirstByte(const void* a, const void* b) {
    return *static_cast<const uint8_t*>(a) - *static_cast<const uint8_t*>(b);
}

std::string SortTags(const std::string& keys) {
    std::vector<uint8_t> records;
    for (size_t i = 0; i < keys.size(); ++i) {
        records.push_back(static_cast<uint8_t>(keys[i] - '0'));
        records.push_back(static_cast<uint8_t>('a' + i));
    }
    RecordQuickSort(records.data(), keys.size(), 2, CompareFirstByte);
    std::string tags;
    for (size_t i = 1; i < records.size(); i += 2) {
        tags += static_cast<char>(records[i]);
    }
    return tags;
}

// Equal keys come out in the order the classic quicksort leaves them.
TEST(RecordQuickSort, EqualKeysInTheOrderOfTheWorkedCases) {
    const struct {
        const char* keys; // one digit a record; the tags are a, b, c, ... in input order
        const char* tags;
    } cases[] = {
        // Selection pass only: the first of equal maxima goes to the end.
        {"53515", "dbcea"},
        {"2222", "bcda"},
        // Nine records, worked by hand: median of three (all equal) leaves mid at e;
        // the partition swaps d and g, the upper part [d h i] and the lower part
        // [a b c g e f] then get the selection pass.
        {"212321232", "bfgecaihd"},
        // Twenty records: partitions, a pushed range and selection passes, worked
        // step by step outside this code.
        {"22031010231301013213", "hmcofegsnpkbiarqjdtl"},
        {"", ""},
        {"7", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(SortTags(c.keys), c.tags);
    }
}

TEST(RecordQuickSort, OrdersEveryShapeOfInput) {
    std::mt19937 rng(11);
    const size_t n = 5000;
    for (const char* shape : {"equal", "sorted", "reversed", "random", "few keys", "organ"}) {
        SCOPED_TRACE(shape);
        std::vector<uint8_t> keys(n);
        for (size_t i = 0; i < n; ++i) {
            std::string s = shape;
            keys[i] = s == "equal"      ? 7
                      : s == "sorted"   ? static_cast<uint8_t>(i * 250 / n)
                      : s == "reversed" ? static_cast<uint8_t>(250 - i * 250 / n)
                      : s == "few keys" ? static_cast<uint8_t>(rng() % 3)
                      : s == "organ"    ? static_cast<uint8_t>(i < n / 2 ? i % 200 : (n - i) % 200)
                                        : static_cast<uint8_t>(rng());
        }
        std::vector<uint8_t> records;
        for (size_t i = 0; i < n; ++i) {
            records.push_back(keys[i]);
            records.push_back(static_cast<uint8_t>(i));
            records.push_back(static_cast<uint8_t>(i >> 8));
        }
        std::vector<uint8_t> before = records;
        RecordQuickSort(records.data(), n, 3, CompareFirstByte);
        std::vector<uint32_t> seen;
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) {
                ASSERT_LE(records[3 * (i - 1)], records[3 * i]) << i;
            }
            uint32_t original = records[3 * i + 1] | records[3 * i + 2] << 8u;
            ASSERT_EQ(before[3 * original], records[3 * i]); // moved whole
            seen.push_back(original);
        }
        std::sort(seen.begin(), seen.end());
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(seen[i], i);
        }
    }
}

int CompareLeadingInt(const void* a, const void* b) {
    int32_t x;
    int32_t y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return (x > y) - (x < y);
}

// Sorting (key, number) pairs moves the numbers exactly as sorting whole
// records by the same keys moves the records, for every shape of input.
TEST(RecordKeyQuickSort, LeavesTheRecordsInTheOrderOfTheRecordSort) {
    std::mt19937 rng(5);
    const size_t counts[] = {0, 1, 2, 3, 8, 9, 10, 17, 100, 1000, 20000};
    const uint32_t keyRanges[] = {1, 2, 3, 10, 1000, 0x7FFFFFFF};
    for (size_t n : counts) {
        for (uint32_t range : keyRanges) {
            SCOPED_TRACE(std::to_string(n) + " records, keys below " + std::to_string(range));
            std::vector<RecordKey> keys(n);
            std::vector<uint8_t> records(n * 8);
            for (size_t i = 0; i < n; ++i) {
                // Mostly random, with sorted and reversed stretches.
                uint32_t v = i % 50 < 30 ? rng() % range : (i % 50 < 40 ? i : n - i) % range;
                keys[i] = {static_cast<int32_t>(v), static_cast<uint32_t>(i)};
                std::memcpy(records.data() + i * 8, &keys[i], 8);
            }
            RecordKeyQuickSort(keys.data(), n);
            RecordQuickSort(records.data(), n, 8, CompareLeadingInt);
            for (size_t j = 0; j < n; ++j) {
                RecordKey moved;
                std::memcpy(&moved, records.data() + j * 8, 8);
                ASSERT_EQ(keys[j].record, moved.record) << j;
                ASSERT_EQ(keys[j].key, moved.key) << j;
            }
        }
    }
}

TEST(MergeProvinceData, NoProvinceGivesTheHeaderAlone) {
    PackagePtr p = Load(DataRecipe({{Name(BEIJING), PlainRecords({{3, 'a'}})}}));
    ASSERT_NE(p, nullptr);
    std::memset(&p->provinceData.date, 0, sizeof p->provinceData.date);
    ASSERT_EQ(Merge(p.get(), Flags{}), 1);
    ExpectHeader(p->provinceData, 0);
    EXPECT_EQ(p->provinceData.blockSize, 16u);
    EXPECT_EQ(p->provinceData.date.year, 2023); // set again from the stamp
    EXPECT_EQ(p->provinceData.date.month, 12);
}

TEST(MergeProvinceData, OneProvinceComesInKeyOrderUnchanged) {
    PackagePtr p =
        Load(DataRecipe({{Name(SHANGHAI), PlainRecords({{9, 'a'}})},
                         {Name(BEIJING), PlainRecords({{700, 'x'}, {5, 'y'}, {60, 'z'}})}}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Merge(p.get(), Select({BEIJING})), 1);
    const ProvinceSection& s = p->provinceData;
    ExpectHeader(s, 3);
    EXPECT_EQ(s.blockSize, 16u + 3 * kR);
    EXPECT_EQ(Tags(s), "yzx");
    // The records are copied as stored, still record-scrambled.
    const uint8_t* stored = s.entries[1].records;
    EXPECT_EQ(0, std::memcmp(s.block + 16, stored + kR, kR));
    EXPECT_EQ(0, std::memcmp(s.block + 16 + kR, stored + 2 * kR, kR));
    EXPECT_EQ(0, std::memcmp(s.block + 16 + 2 * kR, stored, kR));
}

TEST(MergeProvinceData, OnlyTheFirstEntryOfANameCounts) {
    PackagePtr p =
        Load(DataRecipe({{Name(BEIJING), PlainRecords({{2, 'a'}, {1, 'b'}})},
                         {Name(TIANJIN), PlainRecords({{4, 't'}})},
                         {Name(BEIJING), PlainRecords({{0, 'x'}, {3, 'y'}, {5, 'z'}})}}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Merge(p.get(), Select({BEIJING})), 1);
    ExpectHeader(p->provinceData, 2);
    EXPECT_EQ(Tags(p->provinceData), "ba");
    EXPECT_EQ(GetProvinceSize(&p->provinceData, BEIJING), 2 * kR);
}

TEST(MergeProvinceData, ProvincesWithoutEntriesAddNothing) {
    PackagePtr p = Load(DataRecipe({{Name(BEIJING), PlainRecords({{2, 'a'}})},
                                    {Name(SHANGHAI), {}},
                                    {"Nowhere", PlainRecords({{1, 'n'}})}}));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Merge(p.get(), Select({BEIJING, SHANGHAI, XIZANG})), 1);
    ExpectHeader(p->provinceData, 1);
    EXPECT_EQ(Tags(p->provinceData), "a");
    // An entry whose name is in no table entry is never selected.
    Flags all;
    all.fill(1);
    ASSERT_EQ(Merge(p.get(), all), 1);
    EXPECT_EQ(Tags(p->provinceData), "a");
}

// The worked nine-record case again, through the merge: the provinces are
// laid out in table order whatever the entry order, then sorted.
TEST(MergeProvinceData, EqualKeysFollowTheQuicksort) {
    const struct {
        const char* name;
        std::vector<ProvinceEntryRecipe> entries;
        Flags flags;
        const char* tags;
    } cases[] = {
        {"five records, one province",
         {{Name(GUANGDONG), PlainRecords({{5, 'a'}, {3, 'b'}, {5, 'c'}, {1, 'd'}, {5, 'e'}})}},
         Select({GUANGDONG}),
         "dbcea"},
        {"nine records, two provinces listed in reverse",
         {{Name(SHANGHAI), PlainRecords({{2, 'e'}, {1, 'f'}, {2, 'g'}, {3, 'h'}, {2, 'i'}})},
          {Name(BEIJING), PlainRecords({{2, 'a'}, {1, 'b'}, {2, 'c'}, {3, 'd'}})}},
         Select({BEIJING, SHANGHAI}),
         "bfgecaihd"},
        {"keys equal in the low 20 bits only",
         {{Name(BEIJING),
           PlainRecords({{0x300002, 'a'}, {0x100001, 'b'}, {0x200002, 'c'}, {0xF00002, 'd'}})}},
         Select({BEIJING}),
         "bcda"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackagePtr p = Load(DataRecipe(c.entries));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Merge(p.get(), c.flags), 1);
        EXPECT_EQ(Tags(p->provinceData), c.tags);
    }
}

TEST(MergeProvinceData, ASecondMergeReplacesTheFirst) {
    auto recipe = DataRecipe({{Name(BEIJING), PlainRecords({{2, 'a'}, {1, 'b'}})},
                              {Name(SHANGHAI), PlainRecords({{7, 's'}})},
                              {Name(GUANGDONG), PlainRecords({{4, 'g'}, {0, 'h'}})}});
    PackagePtr p = Load(recipe);
    ASSERT_NE(p, nullptr);
    const int32_t loaded = g_liveBlockCount.load();
    ASSERT_EQ(Merge(p.get(), Select({BEIJING})), 1);
    EXPECT_EQ(g_liveBlockCount.load(), loaded + 1);
    ASSERT_EQ(Merge(p.get(), Select({SHANGHAI, GUANGDONG})), 1);
    EXPECT_EQ(g_liveBlockCount.load(), loaded + 1);
    ExpectHeader(p->provinceData, 3);
    EXPECT_EQ(Tags(p->provinceData), "hgs");

    PackagePtr fresh = Load(recipe);
    ASSERT_EQ(Merge(fresh.get(), Select({SHANGHAI, GUANGDONG})), 1);
    EXPECT_EQ(Bytes(p->provinceData.block, p->provinceData.blockSize),
              Bytes(fresh->provinceData.block, fresh->provinceData.blockSize));
    ClearUpdatePackage(p.get()); // releases the block with everything else
    EXPECT_EQ(p->provinceData.block, nullptr);
}

TEST(MergeProvinceData, WhatCannotBeMergedLeavesNoBlock) {
    // Records shorter than the 8 key bytes (stored as given by the writer).
    PackagePtr shortRecords =
        Load(DataRecipe({{Name(BEIJING), Pattern(12, 1)}}, 4, PROVINCE_RECORDS_STORED));
    ASSERT_NE(shortRecords, nullptr);
    ASSERT_EQ(shortRecords->provinceData.recordSize, 4u);
    EXPECT_EQ(Merge(shortRecords.get(), Select({BEIJING})), 0);
    EXPECT_EQ(shortRecords->provinceData.block, nullptr);
    EXPECT_EQ(shortRecords->provinceData.blockSize, 0u);

    // No province data section at all.
    PackageRecipe none;
    none.sections[PACKAGE_SECTION_BOOT] = Pattern(16, 1);
    PackagePtr empty = Load(none);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Merge(empty.get(), Select({BEIJING})), 0);
    EXPECT_EQ(empty->provinceData.block, nullptr);

    Flags flags = Select({BEIJING});
    EXPECT_EQ(MergeProvinceData(nullptr, flags.data()), 0);
    EXPECT_EQ(MergeProvinceData(empty.get(), nullptr), 0);
}

// Counts that a hostile package could claim: the block size is summed in 64
// bits and a total over 4 GiB - 1 fails before anything is copied.
TEST(MergeProvinceData, ABlockOver4GiBFailsInsteadOfWrapping) {
    uint8_t records[64] = {};
    ProvinceEntry entries[2];
    std::memset(entries, 0, sizeof entries);
    std::strcpy(entries[0].name, kProvinceTable[BEIJING]);
    std::strcpy(entries[1].name, kProvinceTable[SHANGHAI]);
    entries[0].records = records;
    entries[1].records = records;
    const struct {
        const char* name;
        uint32_t recordSize;
        uint32_t beijing;
        uint32_t shanghai;
    } cases[] = {
        {"one province over 4 GiB", 16, 0x10000000u, 0},
        {"two provinces together", 16, 0x0FFFFFFFu, 0x0FFFFFFFu},
        {"a product that wraps 32 bits to a small size", 16, 0x10000001u, 0},
        {"largest counts and record size", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdatePackage p;
        std::memset(&p, 0, sizeof p);
        p.provinceData.entries = entries;
        p.provinceData.entryCount = 2;
        p.provinceData.recordSize = c.recordSize;
        entries[0].recordCount = c.beijing;
        entries[1].recordCount = c.shanghai;
        p.provinceData.block = static_cast<uint8_t*>(CoreAlloc(16)); // an earlier block
        p.provinceData.blockSize = 16;
        EXPECT_EQ(Merge(&p, Select({BEIJING, SHANGHAI})), 0);
        EXPECT_EQ(p.provinceData.block, nullptr);
        EXPECT_EQ(p.provinceData.blockSize, 0u);
    }
}

// Random sections: the block holds exactly the records of the first entry
// of every selected province, and their keys never decrease.
TEST(MergeProvinceData, RandomSectionsHoldExactlyTheSelectedRecordsInKeyOrder) {
    std::mt19937 rng(20240517);
    const uint32_t sizes[] = {8, 9, 12, 16, 21, 32};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const uint32_t r = sizes[rng() % 6];
        const uint32_t keyRange = round % 2 == 0 ? 4 : 0x100000; // many equal keys, or few
        std::vector<ProvinceEntryRecipe> entries(1 + rng() % 45);
        for (ProvinceEntryRecipe& e : entries) {
            int which = static_cast<int>(rng() % (PROVINCE_COUNT + 3));
            e.name = which < PROVINCE_COUNT ? Name(which) : "Other" + std::to_string(which);
            uint32_t count = rng() % 4 == 0 ? 0 : rng() % 80;
            for (uint32_t k = 0; k < count; ++k) {
                std::vector<uint8_t> rec(r);
                for (uint8_t& b : rec) {
                    b = static_cast<uint8_t>(rng());
                }
                const uint32_t high = rng() & 0xFFF00000u;
                StoreBe32(rec.data() + 4, high | (rng() % keyRange));
                e.records.insert(e.records.end(), rec.begin(), rec.end());
            }
        }
        Flags flags;
        for (int32_t& f : flags) {
            f = rng() % 3 == 0 ? 0 : static_cast<int32_t>(rng() % 5) - 2; // any non-zero selects
        }
        PackagePtr p = Load(DataRecipe(entries, r));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Merge(p.get(), flags), 1);

        std::vector<std::vector<uint8_t>> want;
        for (int i = 0; i < PROVINCE_COUNT; ++i) {
            const ProvinceEntry* e =
                flags[i] != 0 ? FindProvinceEntry(&p->provinceData, i) : nullptr;
            for (uint32_t k = 0; e != nullptr && k < e->recordCount; ++k) {
                want.emplace_back(e->records + k * r, e->records + (k + 1) * r);
            }
        }
        const ProvinceSection& s = p->provinceData;
        ExpectHeader(s, static_cast<uint32_t>(want.size()));
        std::vector<std::vector<uint8_t>> got;
        for (size_t k = 0; k < want.size(); ++k) {
            const uint8_t* rec = s.block + 16 + k * r;
            got.emplace_back(rec, rec + r);
            if (k > 0) {
                ASSERT_LE(ProvinceRecordKey(rec - r), ProvinceRecordKey(rec)) << k;
            }
        }
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

// A section of `perProvince` records in each of the 34 provinces, made from a
// seed: keys from a small range (`keyRange` values of the low 20 bits, so
// that many are equal) with random high bits and random other bytes.
PackageRecipe SeededRecipe(uint32_t seed, uint32_t recordSize, uint32_t perProvince,
                           uint32_t keyRange) {
    std::mt19937 rng(seed);
    std::vector<ProvinceEntryRecipe> entries;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        ProvinceEntryRecipe e;
        e.name = Name((i * 7 + 5) % PROVINCE_COUNT); // entries out of table order
        uint32_t count = perProvince + rng() % 16;
        e.records.resize(static_cast<size_t>(count) * recordSize);
        for (uint32_t k = 0; k < count; ++k) {
            uint8_t* rec = e.records.data() + static_cast<size_t>(k) * recordSize;
            for (uint32_t b = 0; b < recordSize; ++b) {
                rec[b] = static_cast<uint8_t>(rng());
            }
            // Two draws in a fixed order (the operands of | are unsequenced).
            const uint32_t high = rng() & 0xFFF00000u;
            const uint32_t low = rng() % keyRange;
            StoreBe32(rec + 4, high | low);
        }
        entries.push_back(std::move(e));
    }
    return DataRecipe(entries, recordSize);
}

uint64_t Fnv1a64(const uint8_t* p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

// The merged blocks of fixed sections, pinned by their digest: the record
// order, ties included, must never change.
TEST(MergeProvinceData, BlocksOfFixedSectionsStayByteForByteTheSame) {
    const struct {
        uint32_t seed;
        uint32_t recordSize;
        uint32_t perProvince;
        uint32_t keyRange;
        bool everyOther; // every other province only, else all 34
        uint64_t digest;
    } cases[] = {
        {1, 16, 600, 40, false, 0xCE960B5BA4FE8925ull},
        {2, 9, 90, 3, true, 0x50CFA90BD2915B5Bull},
        {3, 32, 300, 0x100000, false, 0x55C393BAFC26FF36ull},
        {4, 8, 5, 2, false, 0x1C3498D661F1E9A5ull},
        {5, 21, 2000, 1000, true, 0xA84692CD9DA3448Cull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        PackagePtr p = Load(SeededRecipe(c.seed, c.recordSize, c.perProvince, c.keyRange));
        ASSERT_NE(p, nullptr);
        Flags flags;
        for (int i = 0; i < PROVINCE_COUNT; ++i) {
            flags[i] = !c.everyOther || i % 2 == 0;
        }
        ASSERT_EQ(Merge(p.get(), flags), 1);
        const ProvinceSection& s = p->provinceData;
        EXPECT_EQ(Fnv1a64(s.block, s.blockSize), c.digest);
    }
}

// The block holds what the quicksort with the record comparator makes of the
// selected records laid out in table order, byte for byte.
TEST(MergeProvinceData, BlockIsTheQuicksortOfTheRecordsWithTheRecordComparator) {
    std::mt19937 rng(77);
    const uint32_t sizes[] = {8, 11, 16, 24};
    const uint32_t keyRanges[] = {1, 2, 5, 100, 0x100000};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const uint32_t r = sizes[round % 4];
        PackagePtr p = Load(SeededRecipe(1000 + round, r, rng() % 200, keyRanges[round % 5]));
        ASSERT_NE(p, nullptr);
        Flags flags;
        for (int32_t& f : flags) {
            f = rng() % 4 != 0;
        }
        std::vector<uint8_t> want;
        for (int i = 0; i < PROVINCE_COUNT; ++i) {
            const ProvinceEntry* e =
                flags[i] != 0 ? FindProvinceEntry(&p->provinceData, i) : nullptr;
            if (e != nullptr) {
                want.insert(want.end(), e->records, e->records + e->recordCount * r);
            }
        }
        RecordQuickSort(want.data(), want.size() / r, r, ProvinceRecordCompare);
        ASSERT_EQ(Merge(p.get(), flags), 1);
        const ProvinceSection& s = p->provinceData;
        ExpectHeader(s, static_cast<uint32_t>(want.size() / r));
        EXPECT_EQ(Bytes(s.block + PROVINCE_BLOCK_HEADER_SIZE, s.blockSize - 16), want);
    }
}

} // namespace
