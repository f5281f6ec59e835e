// Counted allocation of the core's heap blocks.
//
// Every heap block taken by the procedural layers (core, package, device
// protocol, image library) goes through CoreAlloc/CoreFree, so the number of
// live blocks can be checked by the tests after a load, merge or clear.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Number of blocks handed out by CoreAlloc and not yet given back to CoreFree.
// Nothing in the product reads it. It is atomic (relaxed) so that the count
// stays exact when the simulated device allocates on its own thread.
extern std::atomic<int32_t> g_liveBlockCount;

// Returns null for size 0 without counting; otherwise counts first (a failed
// request still counts) and returns malloc(size), null when that fails.
void* CoreAlloc(size_t size);

// Null is ignored (returns 0); otherwise uncounts, frees and returns 1.
int CoreFree(void* block);

// Gives back to the system what the C library's heap keeps after large
// blocks were freed (its free pages in every arena), where the library can
// (glibc's malloc_trim); nothing elsewhere. For a long-running program after
// a job that used much memory. Any thread.
void CoreReleaseFreeMemory();
