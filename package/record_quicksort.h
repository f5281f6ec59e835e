// The quicksort that orders the merged province records. It is the classic
// runtime-library quicksort (median of three, selection pass for ranges of at
// most 8 records, explicit stack), kept step for step because the order it
// leaves records with equal keys in is part of what the device receives; it
// must not be replaced by std::sort or the C library's qsort.
#pragma once

#include <cstddef>
#include <cstdint>

// Same shape as a qsort comparator: < 0, 0, > 0.
using RecordCompare = int (*)(const void* a, const void* b);

// Sorts `count` records of `width` bytes at `base` in place, moving them by
// swapping their bytes. Nothing happens for count < 2, width 0 or a null
// base or compare. Any thread; no memory is taken.
void RecordQuickSort(uint8_t* base, size_t count, size_t width, RecordCompare compare);
