// The core's counting semaphore: starts at 0, holds at most 32,768 posts.
#pragma once

#include <cstdint>

#include "core/wait_time.h"

struct CoreSemaphore;

// Most posts a semaphore holds before SemaphorePost refuses.
constexpr int32_t CORE_SEMAPHORE_MAX = 32768;

// A new semaphore with no posts, or null without memory.
CoreSemaphore* SemaphoreCreate();

// Frees the semaphore; no thread may be waiting on it. Null: returns 0.
int SemaphoreDestroy(CoreSemaphore* semaphore);

// Adds one post and wakes one waiter. 1 when posted; 0 for null or when the
// semaphore already holds CORE_SEMAPHORE_MAX posts. Any thread.
int SemaphorePost(CoreSemaphore* semaphore);

// Takes one post, waiting at most `timeoutMs` (CORE_WAIT_INFINITE: no limit,
// 0: only looks). 1 when a post was taken, 0 on time-out or null.
int SemaphoreWait(CoreSemaphore* semaphore, uint32_t timeoutMs);

// Posts not yet taken (0 for null); a snapshot for tests and diagnostics.
int32_t SemaphorePending(CoreSemaphore* semaphore);
