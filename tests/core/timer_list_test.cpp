/*
 * Checks the ordered list of timer nodes: insertion by due tick, comparison of ticks across the
 * 32-bit wrap, and who frees nodes and their arguments. OrderOf inserts nodes tagged with their
 * position and then empties the list from the front, so the tags come out in the order in which
 * timers would fall due.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/alloc.h"
#include "core/timer_list.h"

namespace {

void Nothing(void*) {}

// Inserts one node per due tick (tagged with its position) and returns the
// tags in list order.
std::vector<int> OrderOf(const std::vector<uint32_t>& dueTicks) {
    TimerList* list = TimerListCreate();
    std::vector<int> tags(dueTicks.size());
    for (size_t i = 0; i < dueTicks.size(); ++i) {
        tags[i] = static_cast<int>(i);
        // The node keeps a pointer into tags, which got its full size beforehand so that no
        // element moves. The last argument 0 leaves the tag's memory to the vector.
        TimerNode* node = TimerNodeCreate(Nothing, 1, &tags[i], 0);
        // Set before the insert, because the due tick decides the node's place in the list.
        node->dueTick = dueTicks[i];
        TimerListInsert(list, node);
    }
    EXPECT_EQ(list->count, static_cast<int32_t>(dueTicks.size()));
    std::vector<int> order;
    while (TimerNode* first = TimerListFirst(list)) {
        order.push_back(*static_cast<int*>(first->argument));
        // The tag has been read and the node is taken out of the list before it is freed, so the
        // list never points at freed memory.
        TimerListUnlink(list, first);
        TimerNodeFree(first);
    }
    EXPECT_EQ(list->count, 0);
    TimerListDestroy(list);
    return order;
}

TEST(TimerListTest, KeepsDueOrderWithEqualTimesInSchedulingOrder) {
    // In the first case 100 stands at positions 1, 3 and 5, 200 at 2 and 300 at 0 and 4, which
    // gives 1, 3, 5, 2, 0, 4.
    const struct {
        std::vector<uint32_t> due;
        std::vector<int> order;
    } cases[] = {
        {{300, 100, 200, 100, 300, 100}, {1, 3, 5, 2, 0, 4}},
        {{7, 7, 7}, {0, 1, 2}},
        // Across the wrap: times just below zero come before those just past it.
        {{0x10, 0xFFFFFFF0u, 0x5, 0xFFFFFF00u, 0x10}, {3, 1, 2, 0, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrderOf(c.due), c.order);
    }
}

TEST(TimerListTest, ComparesTicksByTheirDistance) {
    // From 0xFFFFFFF0 to 0x10 is 0x20 ticks forward, so the larger number is the earlier time.
    // 0x7FFFFFFF is the longest forward distance that is still positive as a signed 32-bit value.
    const struct {
        uint32_t a, b;
        bool before;
    } cases[] = {
        {1, 2, true},
        {2, 1, false},
        {5, 5, false},
        {0xFFFFFFF0u, 0x10, true},
        {0x10, 0xFFFFFFF0u, false},
        {0, 0x7FFFFFFFu, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TickIsBefore(c.a, c.b), c.before) << c.a << " vs " << c.b;
    }
}

TEST(TimerListTest, DestroyFreesNodesAndTheArgumentsTheyOwn) {
    TimerList* list = TimerListCreate();
    ASSERT_NE(list, nullptr);
    // The final 1 hands the allocated block to the node, so the test does not free it.
    TimerListInsert(list, TimerNodeCreate(Nothing, 10, CoreAlloc(16), 1));
    TimerListInsert(list, TimerNodeCreate(Nothing, 20, nullptr, 0));
    EXPECT_EQ(TimerListDestroy(list), 1);
}

TEST(TimerListTest, NewNodesAreOneShotWithTheirDelay) {
    TimerNode* node = TimerNodeCreate(Nothing, 2000, nullptr, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->oneShot, 1);
    EXPECT_EQ(node->periodMs, 2000u);
    TimerNodeFree(node);
    EXPECT_EQ(TimerListInsert(nullptr, nullptr), 0);
    EXPECT_EQ(TimerListFirst(nullptr), nullptr);
    EXPECT_EQ(TimerListDestroy(nullptr), 0);
    EXPECT_EQ(TimerNodeFree(nullptr), 0);
}

} // namespace
