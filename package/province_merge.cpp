#include "package/province_merge.h"

#include <cstring>

#include "core/alloc.h"
#include "core/le.h"
#include "core/log.h"
#include "package/province_lookup.h"
#include "package/record_quicksort.h"
#include "package/record_scramble.h"

namespace {

constexpr uint32_t kKeyMask = 0xFFFFF;
constexpr int32_t kKeyScale = 10;

// The key of ProvinceRecordKey, from the unscrambled key word alone.
inline int32_t MergeKey(const uint8_t* record) {
    return static_cast<int32_t>(RecordUnscrambledKeyWord(record) & kKeyMask) * kKeyScale;
}

void ReleaseBlock(ProvinceSection* section) {
    CoreFree(section->block);
    section->block = nullptr;
    section->blockSize = 0;
    section->blockScrambled = 0;
}

// Each record's key is computed once, and the (key, record number) pairs are
// sorted by the merge's quicksort: its moves depend only on the comparisons,
// so the pairs end in the order the records themselves would, ties included,
// at a fraction of the cost of unscrambling two copies per comparison. Then
// every record is copied straight from its entry to its place in `records`.
// 0 when the pairs get no memory (nothing written).
int PlaceSortedRecords(const ProvinceEntry* const chosen[PROVINCE_COUNT], size_t count, size_t r,
                       uint8_t* records) {
    if (count == 0) {
        return 1;
    }
    RecordKey* keys = static_cast<RecordKey*>(CoreAlloc(count * sizeof(RecordKey)));
    if (keys == nullptr) {
        return 0;
    }
    // Record numbers follow table order: the order the records would have
    // been laid out in before sorting. count < 2^32 / 8, so they fit.
    uint32_t number = 0;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        const ProvinceEntry* e = chosen[i];
        for (uint32_t k = 0; e != nullptr && k < e->recordCount; ++k) {
            keys[number] = {MergeKey(e->records + k * r), number};
            ++number;
        }
    }
    RecordKeyQuickSort(keys, count);
    // The keys have served: each pair's key field now takes the place that
    // its record number goes to, so that the copy can read the entries in order.
    for (size_t place = 0; place < count; ++place) {
        keys[keys[place].record].key = static_cast<int32_t>(place);
    }
    number = 0;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        const ProvinceEntry* e = chosen[i];
        for (uint32_t k = 0; e != nullptr && k < e->recordCount; ++k) {
            std::memcpy(records + static_cast<size_t>(keys[number].key) * r, e->records + k * r, r);
            ++number;
        }
    }
    CoreFree(keys);
    return 1;
}

} // namespace

int32_t ProvinceRecordKey(const void* record) {
    uint8_t copy[RECORD_SCRAMBLED_SIZE];
    std::memcpy(copy, record, sizeof copy);
    RecordUnscramble(copy);
    uint32_t w = LoadBe32(copy + 4);
    return static_cast<int32_t>(w & kKeyMask) * kKeyScale;
}

int ProvinceRecordCompare(const void* a, const void* b) {
    // Both keys are below 10,485,760: the difference cannot overflow.
    return ProvinceRecordKey(a) - ProvinceRecordKey(b);
}

int MergeProvinceData(UpdatePackage* package, const int32_t flags[PROVINCE_COUNT]) {
    if (package == nullptr || flags == nullptr) {
        return 0;
    }
    ProvinceSection* s = &package->provinceData;
    ReleaseBlock(s);
    if (s->entries == nullptr) {
        LogWrite(__FILE__, __LINE__, __func__, "no province entries to merge");
        return 0;
    }
    const uint64_t r = s->recordSize;
    if (r < PROVINCE_KEY_MIN_RECORD_SIZE) {
        // A record shorter than its key would be read past its end.
        LogWrite(__FILE__, __LINE__, __func__, "record size %u holds no key", s->recordSize);
        return 0;
    }
    const ProvinceEntry* chosen[PROVINCE_COUNT] = {};
    uint64_t total = PROVINCE_BLOCK_HEADER_SIZE;
    uint64_t count = 0;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        if (flags[i] == 0 || (chosen[i] = FindProvinceEntry(s, i)) == nullptr) {
            continue;
        }
        // Checked at every step: one product stays below 2^64, a sum of 34 might not.
        total += chosen[i]->recordCount * r;
        count += chosen[i]->recordCount;
        if (total > UINT32_MAX) {
            LogWrite(__FILE__, __LINE__, __func__, "province block over 4 GiB at province %d", i);
            return 0;
        }
    }
    uint8_t* block = static_cast<uint8_t*>(CoreAlloc(static_cast<size_t>(total)));
    if (block == nullptr) {
        LogWrite(__FILE__, __LINE__, __func__, "no memory for %llu bytes",
                 static_cast<unsigned long long>(total));
        return 0;
    }
    StoreLe32(block + offsetof(ProvinceBlockHeader, stamp), s->stamp);
    StoreLe32(block + offsetof(ProvinceBlockHeader, aux), s->aux);
    StoreLe32(block + offsetof(ProvinceBlockHeader, recordSize), s->recordSize);
    StoreLe32(block + offsetof(ProvinceBlockHeader, recordCount), static_cast<uint32_t>(count));
    if (!PlaceSortedRecords(chosen, static_cast<size_t>(count), static_cast<size_t>(r),
                            block + PROVINCE_BLOCK_HEADER_SIZE)) {
        CoreFree(block);
        LogWrite(__FILE__, __LINE__, __func__, "no memory for the keys of %llu records",
                 static_cast<unsigned long long>(count));
        return 0;
    }
    s->block = block;
    s->blockSize = static_cast<uint32_t>(total);
    s->blockScrambled = 0;
    EpochToCalendar(s->stamp, &s->date);
    return 1;
}
