/*
 * Wraps malloc and free around one shared counter, so a block from CoreAlloc must go back through
 * CoreFree, not free(), for the count to balance.
 */
#include "core/alloc.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>

std::atomic<int32_t> g_liveBlockCount{0};

void* CoreAlloc(size_t size) {
    if (size == 0) {
        return nullptr;
    }
    g_liveBlockCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

int CoreFree(void* block) {
    if (block == nullptr) {
        return 0;
    }
    g_liveBlockCount.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
    return 1;
}

void CoreReleaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
