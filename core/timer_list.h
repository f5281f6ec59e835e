// Scheduled calls and the list that keeps them in due order.
//
// Due times are 32-bit millisecond ticks (core/tick.h) that wrap modulo 2^32.
// They are compared by their signed distance, so ordering and "is it due"
// stay right across the wrap as long as the times compared lie less than
// 2^31 ms (about 24.8 days) apart.
#pragma once

#include <cstdint>

#include "core/list_links.h"

using TaskFunction = void (*)(void* argument);

// One scheduled call. A node with `periodMs` 0 is the service's stop request.
struct TimerNode {
    ListLinks links;
    int32_t oneShot;   // 1: freed after its one run
    uint32_t periodMs; // the delay
    uint32_t dueTick;  // tick count at which the call is due
    TaskFunction function;
    void* argument;
    int32_t argOwned; // non-zero: `argument` is a CoreAlloc block freed with the node
};

// Nodes sorted by due tick; equal due ticks stay in insertion order.
struct TimerList {
    int32_t count;
    ListLinks sentinel;
};

// Longest delay a node may have, so that due times stay comparable.
constexpr uint32_t TIMER_MAX_DELAY_MS = 0x7FFFFFFFu;

// True when tick `a` comes before tick `b` (signed distance, wrap-aware).
inline bool TickIsBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// A one-shot node due `delayMs` after the current tick (modulo 2^32); null
// without memory. The node does not own `argument` unless `argOwned` is set.
TimerNode* TimerNodeCreate(TaskFunction function, uint32_t delayMs, void* argument,
                           int32_t argOwned);

// Frees the node and, when it owns it, its argument. Null: returns 0.
int TimerNodeFree(TimerNode* node);

// A new empty list, or null without memory.
TimerList* TimerListCreate();

// Frees every node still in the list (never running them), then the list.
int TimerListDestroy(TimerList* list);

// Puts `node` in front of the first node due strictly later. 1, or 0 for null.
int TimerListInsert(TimerList* list, TimerNode* node);

// The node due first, or null when the list is empty (or null).
TimerNode* TimerListFirst(TimerList* list);

// Takes a node that is in `list` out of it. 1, or 0 for null.
int TimerListUnlink(TimerList* list, TimerNode* node);
