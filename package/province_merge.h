// Province data assembly: the chosen provinces of a loaded package merged
// into one province block, its records sorted by their key.
//
// Province block: the header below, then the records, copied unchanged
// (still record-scrambled) and sorted by key. blockSize = 16 + R × count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/province_table.h"
#include "package/update_package.h"

#pragma pack(push, 1)
// Header of the province block (little-endian words), as the device gets it.
struct ProvinceBlockHeader {
    uint32_t stamp;       // build time of the province data section
    uint32_t aux;         // the section's aux word
    uint32_t recordSize;  // R
    uint32_t recordCount; // records in the block
};
#pragma pack(pop)
static_assert(sizeof(ProvinceBlockHeader) == 16);

enum {
    PROVINCE_BLOCK_HEADER_SIZE = sizeof(ProvinceBlockHeader),
    PROVINCE_KEY_MIN_RECORD_SIZE = 8, // the key is read from the first 8 bytes
};

// Sort key of a record (at least 8 bytes readable): its first 8 bytes are
// copied and unscrambled, bytes 4-7 of the copy read big-endian as W, and the
// key is (W AND 0xFFFFF) × 10, below 10,485,760. This is the key in its
// plain form, the one the tests hold the merge to; the merge computes the
// same value from RecordUnscrambledKeyWord, once per record.
int32_t ProvinceRecordKey(const void* record);

// key(a) - key(b), recomputed from copies on every call. Fits qsort.
int ProvinceRecordCompare(const void* a, const void* b);

// Builds package->provinceData.block from the provinces whose flag is not 0
// (flags in kProvinceTable order), each from its first matching entry (see
// package/province_lookup.h). The records come in the order that laying them
// out in table order and sorting them with RecordQuickSort and
// ProvinceRecordCompare gives, ties included; each key is computed once
// (RecordKeyQuickSort), which takes 8 bytes a record while the merge runs.
// Any earlier block is released first. Sets blockSize, blockScrambled = 0
// and provinceData.date from the section's stamp.
// 1 on success. 0, with block null and blockSize 0, when there is no memory
// (for the block or the keys), when the section has no entries or records
// under 8 bytes (no key to sort by), or when the block would exceed
// 4 GiB - 1 bytes. Null arguments: 0.
// Runs on the caller's thread; nothing else may touch the package meanwhile.
int MergeProvinceData(UpdatePackage* package, const int32_t flags[PROVINCE_COUNT]);
