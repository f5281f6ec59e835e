/*
 * Reads the steady clock as a 32-bit millisecond count, moved by one process-wide shift; cast and
 * sum both wrap modulo 2^32.
 */
#include "core/tick.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<uint32_t> g_tickShift{0};
}

uint32_t CoreTickCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<uint32_t>(ms) + g_tickShift.load(std::memory_order_relaxed);
}

void CoreTickSetShift(uint32_t shift) { g_tickShift.store(shift, std::memory_order_relaxed); }
