/*
 * Checks a counting semaphore: each post adds one, each successful wait takes one, and the pending
 * count shows what is left. A wait returns 1 when it took a post and 0 when its time ran out. Each
 * test creates its own semaphore and destroys it at the end, after joining any thread that uses
 * it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/semaphore.h"

namespace {

TEST(SemaphoreTest, EachPostIsTakenOnce) {
    CoreSemaphore* s = SemaphoreCreate();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SemaphorePost(s), 1);
    EXPECT_EQ(SemaphorePost(s), 1);
    EXPECT_EQ(SemaphorePending(s), 2);
    EXPECT_EQ(SemaphoreWait(s, 0), 1);
    EXPECT_EQ(SemaphoreWait(s, 0), 1);
    // The count is used up: a timeout of 0 returns at once, and the next wait gives up after 20
    // ms.
    EXPECT_EQ(SemaphoreWait(s, 0), 0);
    EXPECT_EQ(SemaphoreWait(s, 20), 0);
    EXPECT_EQ(SemaphorePending(s), 0);
    EXPECT_EQ(SemaphoreDestroy(s), 1);
}

TEST(SemaphoreTest, RefusesPostsBeyondItsMaximum) {
    CoreSemaphore* s = SemaphoreCreate();
    ASSERT_NE(s, nullptr);
    for (int32_t i = 0; i < CORE_SEMAPHORE_MAX; ++i) {
        ASSERT_EQ(SemaphorePost(s), 1) << i;
    }
    EXPECT_EQ(SemaphorePost(s), 0);
    EXPECT_EQ(SemaphorePending(s), CORE_SEMAPHORE_MAX);
    // Taking one post makes room for exactly one more, so a refused post does no lasting harm.
    EXPECT_EQ(SemaphoreWait(s, 0), 1);
    EXPECT_EQ(SemaphorePost(s), 1);
    SemaphoreDestroy(s);
}

TEST(SemaphoreTest, APostFromAnotherThreadEndsAWait) {
    CoreSemaphore* s = SemaphoreCreate();
    ASSERT_NE(s, nullptr);
    std::thread poster([s] {
        // The delay lets the wait begin first in the usual case. If the post wins, the count keeps
        // it and the wait still succeeds.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SemaphorePost(s);
    });
    EXPECT_EQ(SemaphoreWait(s, 15000), 1);
    poster.join();
    SemaphoreDestroy(s);
}

TEST(SemaphoreTest, NullIsIgnored) {
    EXPECT_EQ(SemaphorePost(nullptr), 0);
    // Even an unlimited wait returns immediately on null.
    EXPECT_EQ(SemaphoreWait(nullptr, CORE_WAIT_INFINITE), 0);
    EXPECT_EQ(SemaphorePending(nullptr), 0);
    EXPECT_EQ(SemaphoreDestroy(nullptr), 0);
}

} // namespace
