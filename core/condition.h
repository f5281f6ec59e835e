// The core's condition: threads that hold a caller's CoreLock wait on it
// until another thread hands them a wake-up.
//
// Lock order: the caller's lock first, the condition's own lock innermost.
#pragma once

#include <cstdint>

#include "core/lock.h"
#include "core/wait_time.h"

struct CoreCondition;

// A new condition with no waiters, or null without memory.
CoreCondition* ConditionCreate();

// Frees the condition; no thread may be waiting on it. Null: returns 0.
int ConditionDestroy(CoreCondition* condition);

// The caller holds `lock`. Leaves it, waits at most `timeoutMs`
// (CORE_WAIT_INFINITE: no limit) for a wake-up, and enters `lock` again before
// returning. 1 when this thread took a wake-up, 0 on time-out (or null
// condition). A waiter whose time ran out while a wake-up was still handed
// out for it takes that wake-up and returns 1, so no wake-up is lost.
int ConditionWait(CoreCondition* condition, CoreLock* lock, uint32_t timeoutMs);

// Hands one wake-up to a waiting thread. 1 when a waiting thread (one not
// already handed a wake-up) existed; it returns only after a waiter has taken
// the wake-up. 0 when none was waiting. Call it with the waiters' lock held.
int ConditionNotifyOne(CoreCondition* condition);

// Hands a wake-up to every waiting thread and returns at once. 1 when at least
// one thread was waiting, else 0.
int ConditionNotifyAll(CoreCondition* condition);
