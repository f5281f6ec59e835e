// Read-back: what the device's flash holds, compared with what a write sent
// there. A scrambled section is compared in its plain form (the device
// unscrambles it before it stores it); the fill up to the next whole page is
// 0xFF, as the write pads it.
#pragma once

#include <cstdint>

#include "common_z85/machine_context.h"

enum {
    REGION_SAME = 0,
    REGION_DIFFERS = 1,     // `*firstDifference` is the first address that differs
    REGION_READ_FAILED = 2, // a read failed; `*firstDifference` is where it started
};

// Reads `length` bytes (rounded up to whole pages) at `address` (a multiple of
// 256) in pieces and compares them with `data` (null: an erased area, all
// 0xFF), unscrambled from a fresh running key when `scrambled` is nonzero,
// then 0xFF up to the page. Reads use `modeFlag` as the write did. Nothing
// is written; no copy of the whole area is made.
int32_t KV_Machine_compareRegion(MachineContext* context, uint32_t address, const uint8_t* data,
                                 uint32_t length, int32_t scrambled, uint32_t modeFlag,
                                 uint32_t* firstDifference);
