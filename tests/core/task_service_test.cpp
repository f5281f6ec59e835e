/*
 * Schedules calls on a background timer service and checks when they run, and that none runs once
 * the service has stopped. Scheduling starts the service if needed; a test then waits on atomic
 * flags that the scheduled function sets. Stopping waits for a call in progress and discards those
 * still due. The service and the tick shift are process-wide, so the fixture resets both after
 * each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/task_service.h"
#include "core/tick.h"
#include "tests/core/wait_until.h"

namespace {

// The atomics are written by the service's side and read by the test. holdMs is a plain int, so it
// must be set before the call is scheduled.
struct Call {
    std::atomic<bool> ran{false};
    std::atomic<bool> started{false};
    std::atomic<uint32_t> tick{0};
    int holdMs = 0;
};

void RecordCall(void* argument) {
    auto* call = static_cast<Call*>(argument);
    call->started = true;
    if (call->holdMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(call->holdMs));
    }
    // The tick is stored before ran is set, so a test that sees ran also reads the final tick.
    call->tick = CoreTickCount();
    call->ran = true;
}

class TaskServiceTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Stopping comes first, so no scheduled call is still pending when the tick jumps back.
        // Where a test has stopped the service already, this returns 0 and changes nothing.
        TaskServiceStop();
        CoreTickSetShift(0);
    }
};

TEST_F(TaskServiceTest, StartsOnceAndStopsOnce) {
    EXPECT_EQ(TaskServiceStart(), 1);
    EXPECT_EQ(TaskServiceStart(), 0);
    EXPECT_EQ(TaskServiceStop(), 1);
    EXPECT_EQ(TaskServiceStop(), 0);
}

TEST_F(TaskServiceTest, ACallDoesNotRunBeforeItsDelay) {
    Call call;
    uint32_t scheduled = CoreTickCount();
    ASSERT_NE(ScheduleCall(RecordCall, 2000, &call), nullptr);
    ASSERT_TRUE(WaitUntil([&call] { return call.ran.load(); }));
    // Unsigned subtraction gives the elapsed time even if the counter wrapped in between.
    EXPECT_GE(call.tick.load() - scheduled, 2000u);
}

TEST_F(TaskServiceTest, CallsAcrossTheTickWrapRunAfterTheirDelays) {
    // The tick stands 500 ms below the wrap: one call falls due before it,
    // the other one's due time wraps past zero while the counter has not.
    CoreTickSetShift(0);
    // The shift was cleared first, so the plain count is subtracted here and the tick reads about
    // 0xFFFFFE0C, which is 2^32 - 500.
    CoreTickSetShift(0u - 500u - CoreTickCount());
    Call beforeWrap, afterWrap;
    uint32_t scheduled = CoreTickCount();
    ASSERT_GT(scheduled, 0xFFFF0000u);
    ASSERT_NE(ScheduleCall(RecordCall, 200, &beforeWrap), nullptr);
    // Due at about -500 + 2000 = 1500 after the wrap. A plain "now >= due" would take that small
    // number for long past and run the call at once.
    ASSERT_NE(ScheduleCall(RecordCall, 2000, &afterWrap), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return beforeWrap.ran.load() && afterWrap.ran.load(); }));
    EXPECT_GE(beforeWrap.tick.load() - scheduled, 200u);
    EXPECT_GE(afterWrap.tick.load() - scheduled, 2000u);
    EXPECT_LT(afterWrap.tick.load(), 0x80000000u); // it ran once the counter wrapped
}

TEST_F(TaskServiceTest, StopFreesACallDueLaterWithoutRunningIt) {
    Call call;
    ASSERT_NE(ScheduleCall(RecordCall, 10000, &call), nullptr);
    EXPECT_EQ(TaskServiceStop(), 1);
    EXPECT_FALSE(call.started.load());
}

TEST_F(TaskServiceTest, StopReturnsAfterTheRunningCallReturned) {
    Call call;
    call.holdMs = 300;
    ASSERT_NE(ScheduleCall(RecordCall, 1, &call), nullptr);
    // Waiting for started places the stop inside the 300 ms hold, so ran can be true afterwards
    // only if the stop waited.
    ASSERT_TRUE(WaitUntil([&call] { return call.started.load(); }));
    EXPECT_EQ(TaskServiceStop(), 1);
    EXPECT_TRUE(call.ran.load());
}

TEST_F(TaskServiceTest, ScheduleAfterStopStartsTheServiceAgain) {
    EXPECT_EQ(TaskServiceStart(), 1);
    EXPECT_EQ(TaskServiceStop(), 1);
    Call call;
    ASSERT_NE(ScheduleCall(RecordCall, 1, &call), nullptr);
    // 0 means already running: ScheduleCall has started the service itself.
    EXPECT_EQ(TaskServiceStart(), 0);
    EXPECT_TRUE(WaitUntil([&call] { return call.ran.load(); }));
}

TEST_F(TaskServiceTest, RefusesANullFunctionAndDelaysItCannotKeep) {
    Call call;
    const struct {
        TaskFunction function;
        uint32_t delay;
    } cases[] = {
        {nullptr, 10},
        {RecordCall, 0}, // a delay of 0 would read as the stop request
        {RecordCall, TIMER_MAX_DELAY_MS + 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScheduleCall(c.function, c.delay, &call), nullptr) << c.delay;
    }
    // Nothing was scheduled, and the service was not started for it.
    EXPECT_EQ(TaskServiceStart(), 1);
    EXPECT_FALSE(call.started.load());
}

// Flags for a handshake between a running call and the test that stops the service around it.
struct Chain {
    Call next;
    std::atomic<bool> entered{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> scheduledDuringStop{false};
};

void ScheduleNext(void* argument) {
    auto* chain = static_cast<Chain*>(argument);
    ScheduleCall(RecordCall, 1, &chain->next);
}

void ScheduleWhileStopping(void* argument) {
    auto* chain = static_cast<Chain*>(argument);
    chain->entered = true;
    // Keeps this call running until the test is about to stop the service; the 50 ms then give the
    // stop time to begin.
    WaitUntil([chain] { return chain->stopping.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Refused once the stop has begun; taken just before it, it is due after
    // the stop request and freed. Either way it never runs.
    ScheduleCall(RecordCall, 10000, &chain->next);
    chain->scheduledDuringStop = true;
}

TEST_F(TaskServiceTest, AScheduledCallMayScheduleAnother) {
    Chain chain;
    ASSERT_NE(ScheduleCall(ScheduleNext, 1, &chain), nullptr);
    EXPECT_TRUE(WaitUntil([&chain] { return chain.next.ran.load(); }));
}

TEST_F(TaskServiceTest, ACallScheduledWhileTheServiceStopsNeverRuns) {
    Chain chain;
    ASSERT_NE(ScheduleCall(ScheduleWhileStopping, 1, &chain), nullptr);
    ASSERT_TRUE(WaitUntil([&chain] { return chain.entered.load(); }));
    // Must come before the stop, which waits for the running call, while that call waits for this
    // flag.
    chain.stopping = true;
    EXPECT_EQ(TaskServiceStop(), 1);
    // Set as the call's last step, so it is true here only because the stop waited for the call to
    // return.
    EXPECT_TRUE(chain.scheduledDuringStop.load());
    EXPECT_FALSE(chain.next.started.load());
}

} // namespace

namespace {

void CountRun(void* argument) { ++*static_cast<std::atomic<int>*>(argument); }

TEST_F(TaskServiceTest, ARepeatingNodeRunsUntilTheServiceStops) {
    std::atomic<int> runs{0};
    ASSERT_EQ(TaskServiceStart(), 1);
    // Creating a node does not schedule it, so oneShot can still be changed before TimerRun hands
    // it to the service.
    TimerNode* node = TimerNodeCreate(CountRun, 1, &runs, 0);
    ASSERT_NE(node, nullptr);
    node->oneShot = 0;
    TimerRun(node); // as a pool job would: runs it and schedules it again
    EXPECT_TRUE(WaitUntil([&runs] { return runs.load() >= 3; }));
    EXPECT_EQ(TaskServiceStop(), 1); // frees it, wherever it is
    // Read after the stop has returned; an unchanged count 20 ms later shows that no run was left
    // over.
    int after = runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), after);
}

TEST_F(TaskServiceTest, ARepeatingNodeRunWithoutTheServiceIsFreed) {
    std::atomic<int> runs{0};
    TimerNode* node = TimerNodeCreate(CountRun, 1, &runs, 0);
    ASSERT_NE(node, nullptr);
    node->oneShot = 0;
    // With no service to take it back, the node runs just once. It must not be used after this
    // call, even though it is marked as repeating.
    TimerRun(node);
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
