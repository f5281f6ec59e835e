/*
 * Runs small thread bodies through ThreadCreate and ThreadDestroy and checks how they are stopped
 * and who frees the thread object. Bodies report through atomics in a Probe on the test's stack,
 * as the object itself may be gone once the thread ends. ThreadDestroy gives 1 when the thread
 * ended in time or released itself, and 0 when it runs on; the thread then frees its object at its
 * end, which the tests see by the live block count falling back to its starting value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "core/alloc.h"
#include "core/thread_object.h"
#include "core/tick.h"
#include "tests/core/wait_until.h"

namespace {

// The results start at -1 so that a body that never ran cannot pass for one that got 0 or 1. A
// test must see done, or a successful waiting destroy, before it returns, because the body writes
// into this stack object.
struct Probe {
    std::atomic<uintptr_t> seenThread{0};
    std::atomic<uintptr_t> seenArgument{0};
    std::atomic<int> stopSeen{-1};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    std::atomic<int> destroyResult{-1};
};

void RecordBody(ThreadObject* thread, void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    probe->seenThread = reinterpret_cast<uintptr_t>(thread);
    // Read from the object and not from the parameter, so that both ways to the argument are
    // checked.
    probe->seenArgument = reinterpret_cast<uintptr_t>(thread->argument);
    // Stored last: whoever sees done as true also sees the values stored before it.
    probe->done = true;
}

// Waits (bounded) for the stop semaphore, as a body that honours it would.
void StopAwareBody(ThreadObject* thread, void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    probe->stopSeen = SemaphoreWait(thread->stop, 15000);
    probe->done = true;
}

// Holds on until released, then checks its object is still there.
void LingeringBody(ThreadObject* thread, void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    WaitUntil([probe] { return probe->release.load(); }, 30000);
    probe->stopSeen = SemaphoreWait(thread->stop, 0);
    probe->seenArgument = reinterpret_cast<uintptr_t>(thread->argument);
    probe->done = true;
}

void SelfEndingBody(ThreadObject* thread, void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    // The object may be freed by this call, so only the probe is touched afterwards.
    probe->destroyResult = ThreadDestroy(thread, 1);
    probe->done = true;
}

TEST(ThreadObjectTest, RunsTheBodyWithItsObjectAndArgument) {
    Probe probe;
    ThreadObject* thread = ThreadCreate(RecordBody, &probe);
    ASSERT_NE(thread, nullptr);
    // The address is kept as a number, as the object must not be used after ThreadDestroy.
    auto expected = reinterpret_cast<uintptr_t>(thread);
    EXPECT_EQ(ThreadDestroy(thread, 1), 1);
    EXPECT_TRUE(probe.done.load());
    EXPECT_EQ(probe.seenThread.load(), expected);
    EXPECT_EQ(probe.seenArgument.load(), reinterpret_cast<uintptr_t>(&probe));
}

TEST(ThreadObjectTest, DestroyPostsTheStopSemaphoreAndWaitsForTheEnd) {
    Probe probe;
    ThreadObject* thread = ThreadCreate(StopAwareBody, &probe);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(ThreadDestroy(thread, 1), 1);
    EXPECT_TRUE(probe.done.load());
    EXPECT_EQ(probe.stopSeen.load(), 1);
}

TEST(ThreadObjectTest, ABodyMayReleaseItsOwnObject) {
    Probe probe;
    ASSERT_NE(ThreadCreate(SelfEndingBody, &probe), nullptr);
    ASSERT_TRUE(WaitUntil([&probe] { return probe.done.load(); }));
    EXPECT_EQ(probe.destroyResult.load(), 1);
}

TEST(ThreadObjectTest, WithoutWaitingTheThreadRunsOnAndFreesItsObjectAtItsEnd) {
    // Taken before the thread exists, so that its object's blocks count as extra until they are
    // freed.
    int32_t before = g_liveBlockCount.load();
    Probe probe;
    ThreadObject* thread = ThreadCreate(LingeringBody, &probe);
    ASSERT_NE(thread, nullptr);
    // The body is still held by release, so this 0 comes back while the thread runs. Its later
    // reads of stop and argument show that the object outlived the call.
    EXPECT_EQ(ThreadDestroy(thread, 0), 0);
    probe.release = true;
    ASSERT_TRUE(WaitUntil([&probe] { return probe.done.load(); }));
    EXPECT_EQ(probe.stopSeen.load(), 1);
    EXPECT_EQ(probe.seenArgument.load(), reinterpret_cast<uintptr_t>(&probe));
    // The body sets done before its thread has freed the object, so the count has to be polled.
    EXPECT_TRUE(WaitUntil([before] { return g_liveBlockCount.load() == before; }));
}

TEST(ThreadObjectTest, AThreadThatOutlivesTheWaitIsLeftRunningSafely) {
    int32_t before = g_liveBlockCount.load();
    Probe probe;
    ThreadObject* thread = ThreadCreate(LingeringBody, &probe);
    ASSERT_NE(thread, nullptr);
    uint32_t start = CoreTickCount();
    EXPECT_EQ(ThreadDestroy(thread, 1), 0);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    EXPECT_GE(CoreTickCount() - start, THREAD_END_WAIT_MS);
    EXPECT_FALSE(probe.done.load());
    probe.release = true;
    ASSERT_TRUE(WaitUntil([&probe] { return probe.done.load(); }));
    EXPECT_EQ(probe.stopSeen.load(), 1);
    EXPECT_TRUE(WaitUntil([before] { return g_liveBlockCount.load() == before; }));
}

TEST(ThreadObjectTest, NullIsRefusedOrIgnored) {
    EXPECT_EQ(ThreadCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(ThreadDestroy(nullptr, 1), 0);
}

} // namespace
