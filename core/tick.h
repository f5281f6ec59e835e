// The 32-bit millisecond tick of the core: a monotonic count that wraps
// modulo 2^32 (about every 49.7 days). Due times compare as unsigned values.
#pragma once

#include <cstdint>

uint32_t CoreTickCount();

// Tests move the tick: the count becomes the clock's count plus `shift`
// (modulo 2^32), so a test can place it just below the wrap.
void CoreTickSetShift(uint32_t shift);
