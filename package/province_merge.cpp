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

void ReleaseBlock(ProvinceSection* section) {
    CoreFree(section->block);
    section->block = nullptr;
    section->blockSize = 0;
    section->blockScrambled = 0;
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
    size_t pos = PROVINCE_BLOCK_HEADER_SIZE;
    for (int i = 0; i < PROVINCE_COUNT; ++i) {
        if (chosen[i] != nullptr && chosen[i]->recordCount != 0) {
            size_t bytes = static_cast<size_t>(chosen[i]->recordCount * r);
            std::memcpy(block + pos, chosen[i]->records, bytes);
            pos += bytes;
        }
    }
    RecordQuickSort(block + PROVINCE_BLOCK_HEADER_SIZE, (pos - PROVINCE_BLOCK_HEADER_SIZE) / r,
                    static_cast<size_t>(r), ProvinceRecordCompare);
    s->block = block;
    s->blockSize = static_cast<uint32_t>(pos);
    s->blockScrambled = 0;
    EpochToCalendar(s->stamp, &s->date);
    return 1;
}
