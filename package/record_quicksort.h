// The quicksort that orders the merged province records. It is the classic
// runtime-library quicksort (median of three, selection pass for ranges of at
// most 8 records, explicit stack), kept step for step because the order it
// leaves records with equal keys in is part of what the device receives; it
// must not be replaced by std::sort or the C library's qsort.
//
// The procedure's moves depend only on the results of its comparisons. Sorting
// an array of (key, record number) pairs with it therefore moves every pair
// exactly as sorting the records themselves would move their records, when the
// records compare as their keys do: the merge sorts keys computed once.
#pragma once

#include <cstddef>
#include <cstdint>

// Same shape as a qsort comparator: < 0, 0, > 0.
using RecordCompare = int (*)(const void* a, const void* b);

// Sorts `count` records of `width` bytes at `base` in place, moving them by
// swapping their bytes. Nothing happens for count < 2, width 0 or a null
// base or compare. Any thread; no memory is taken.
void RecordQuickSort(uint8_t* base, size_t count, size_t width, RecordCompare compare);

// A record's sort key and its number in the unsorted sequence.
struct RecordKey {
    int32_t key;
    uint32_t record;
};
static_assert(sizeof(RecordKey) == 8);

// Sorts `count` pairs by their keys (smaller first) with the same procedure
// as RecordQuickSort, the `record` numbers travelling with their keys.
// Afterwards keys[j].record is the record that RecordQuickSort, given a
// comparator whose sign is that of key(a) - key(b), would have moved to place
// j. Nothing happens for count < 2 or a null array. Any thread; no memory is
// taken.
void RecordKeyQuickSort(RecordKey* keys, size_t count);
