/*
 * Builds timer nodes and keeps them in a circular list around a sentinel, soonest due first, so
 * the first node is the next to run. The work of ordering is done on insertion. The list has no
 * lock of its own, so callers must keep threads apart.
 */
#include "core/timer_list.h"

#include <cstring>

#include "core/alloc.h"
#include "core/tick.h"

namespace {

// The cast holds only while `links` is the first member of TimerNode.
TimerNode* NodeOf(ListLinks* links) { return reinterpret_cast<TimerNode*>(links); }

} // namespace

TimerNode* TimerNodeCreate(TaskFunction function, uint32_t delayMs, void* argument,
                           int32_t argOwned) {
    auto* node = static_cast<TimerNode*>(CoreAlloc(sizeof(TimerNode)));
    if (node == nullptr) {
        return nullptr;
    }
    std::memset(node, 0, sizeof(*node));
    ListInit(&node->links);
    node->oneShot = 1;
    node->periodMs = delayMs;
    // The sum may wrap: tick 0xFFFFFF00 plus a delay of 0x200 gives 0x100, which TickIsBefore
    // still places later.
    node->dueTick = CoreTickCount() + delayMs;
    node->function = function;
    node->argument = argument;
    node->argOwned = argOwned;
    return node;
}

int TimerNodeFree(TimerNode* node) {
    if (node == nullptr) {
        return 0;
    }
    if (node->argOwned != 0) {
        CoreFree(node->argument);
    }
    return CoreFree(node);
}

TimerList* TimerListCreate() {
    auto* list = static_cast<TimerList*>(CoreAlloc(sizeof(TimerList)));
    if (list == nullptr) {
        return nullptr;
    }
    list->count = 0;
    ListInit(&list->sentinel);
    return list;
}

int TimerListDestroy(TimerList* list) {
    if (list == nullptr) {
        return 0;
    }
    while (!ListIsEmpty(&list->sentinel)) {
        TimerNode* node = NodeOf(list->sentinel.next);
        ListUnlink(&node->links);
        TimerNodeFree(node);
    }
    return CoreFree(list);
}

int TimerListInsert(TimerList* list, TimerNode* node) {
    if (list == nullptr || node == nullptr) {
        return 0;
    }
    ListLinks* position = list->sentinel.next;
    // Stops at the sentinel, which is no TimerNode and has no due tick. Equal ticks are passed
    // over: a new 20 put into 10, 20, 30 lands before the 30.
    while (position != &list->sentinel && !TickIsBefore(node->dueTick, NodeOf(position)->dueTick)) {
        position = position->next;
    }
    ListInsertBefore(position, &node->links);
    ++list->count;
    return 1;
}

TimerNode* TimerListFirst(TimerList* list) {
    if (list == nullptr || ListIsEmpty(&list->sentinel)) {
        return nullptr;
    }
    return NodeOf(list->sentinel.next);
}

int TimerListUnlink(TimerList* list, TimerNode* node) {
    if (list == nullptr || node == nullptr) {
        return 0;
    }
    // Nothing checks that the node is in this list; a stray one would make `count` wrong. The node
    // itself is not freed.
    ListUnlink(&node->links);
    --list->count;
    return 1;
}
