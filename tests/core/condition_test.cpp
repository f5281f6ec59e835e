/*
 * Checks a condition variable and its lock: which waiters wake, what the calls return, and that a
 * waiter holds the lock again when its wait ends. Tests with waiters start threads that block in
 * ConditionWait, notify them while holding the lock, then leave it and join. Joining before
 * leaving the lock would hang, since a woken waiter needs it to return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/condition.h"
#include "tests/core/wait_until.h"

namespace {

class ConditionTest : public ::testing::Test {
protected:
    void SetUp() override {
        lock_ = LockCreate();
        condition_ = ConditionCreate();
        ASSERT_NE(lock_, nullptr);
        ASSERT_NE(condition_, nullptr);
    }
    void TearDown() override {
        // No thread may still be waiting here, so tests that start threads join them before they
        // end.
        ConditionDestroy(condition_);
        LockDestroy(lock_);
    }

    // Starts `count` threads that each wait on the condition (bounded) and
    // returns once all of them are inside the wait.
    void StartWaiters(int count) {
        // Sized before any thread starts, so the vector never moves while threads write to it. The
        // value -1 is neither 0 for a time-out nor 1 for a wake-up.
        results_.assign(count, -1);
        for (int i = 0; i < count; ++i) {
            waiters_.emplace_back([this, i] {
                LockEnter(lock_);
                ++entered_;
                // The limit of 15 seconds turns a lost wake-up into a result of 0 instead of a
                // join that never ends.
                results_[i] = ConditionWait(condition_, lock_, 15000);
                LockLeave(lock_);
            });
        }
        // A waiter leaves the lock only once it is counted by the condition,
        // so seeing all of them entered under the lock means all are waiting.
        ASSERT_TRUE(WaitUntil([this, count] {
            // Taken anew for each check, so waiters can get in between; entered_ is a plain int
            // and needs the lock.
            LockEnter(lock_);
            bool all = entered_ == count;
            LockLeave(lock_);
            return all;
        }));
    }
    void JoinWaiters() {
        for (auto& t : waiters_) {
            t.join();
        }
    }

    CoreLock* lock_ = nullptr;
    CoreCondition* condition_ = nullptr;
    // Guarded by lock_.
    int entered_ = 0;
    std::vector<int> results_;
    std::vector<std::thread> waiters_;
};

TEST_F(ConditionTest, AWaitWithoutNotifyTimesOutAndHoldsTheLockAgain) {
    LockEnter(lock_);
    EXPECT_EQ(ConditionWait(condition_, lock_, 20), 0);
    std::atomic<bool> otherGotIn{false};
    std::thread other([this, &otherGotIn] {
        LockEnter(lock_);
        otherGotIn = true;
        LockLeave(lock_);
    });
    // Gives the other thread time to try the lock, which this thread must own again after its
    // timed-out wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotIn.load());
    LockLeave(lock_);
    other.join();
    EXPECT_TRUE(otherGotIn.load());
}

TEST_F(ConditionTest, NotifyOneWithNobodyWaitingReturnsZero) {
    LockEnter(lock_);
    EXPECT_EQ(ConditionNotifyOne(condition_), 0);
    EXPECT_EQ(ConditionNotifyAll(condition_), 0);
    LockLeave(lock_);
}

TEST_F(ConditionTest, NotifyOneReturnsAfterTheWaiterTookItsWakeUp) {
    StartWaiters(1);
    LockEnter(lock_);
    EXPECT_EQ(ConditionNotifyOne(condition_), 1);
    // The wake-up is taken already, although the waiter cannot have the lock
    // back yet: nobody is left to wake.
    EXPECT_EQ(ConditionNotifyOne(condition_), 0);
    LockLeave(lock_);
    JoinWaiters();
    EXPECT_EQ(results_[0], 1);
}

// The lock is held across all three calls, so no woken waiter can return in between, yet each call
// uses up one waiter: 1, 1, then 0.
TEST_F(ConditionTest, NotifyOneWakesOneWaiterAtATime) {
    StartWaiters(2);
    LockEnter(lock_);
    EXPECT_EQ(ConditionNotifyOne(condition_), 1);
    EXPECT_EQ(ConditionNotifyOne(condition_), 1);
    EXPECT_EQ(ConditionNotifyOne(condition_), 0);
    LockLeave(lock_);
    JoinWaiters();
    EXPECT_EQ(results_, (std::vector<int>{1, 1}));
}

TEST_F(ConditionTest, NotifyAllWakesEveryWaiter) {
    StartWaiters(3);
    LockEnter(lock_);
    // The result says that someone was woken, not how many: three waiters still give 1.
    EXPECT_EQ(ConditionNotifyAll(condition_), 1);
    EXPECT_EQ(ConditionNotifyAll(condition_), 0);
    EXPECT_EQ(ConditionNotifyOne(condition_), 0);
    LockLeave(lock_);
    JoinWaiters();
    EXPECT_EQ(results_, (std::vector<int>{1, 1, 1}));
}

// For a wait or a notify, 0 also means a time-out or nobody waiting, so the result alone does not
// reveal a null handle.
TEST(ConditionNullTest, NullIsIgnored) {
    EXPECT_EQ(ConditionWait(nullptr, nullptr, 0), 0);
    EXPECT_EQ(ConditionNotifyOne(nullptr), 0);
    EXPECT_EQ(ConditionNotifyAll(nullptr), 0);
    EXPECT_EQ(ConditionDestroy(nullptr), 0);
    EXPECT_EQ(LockEnter(nullptr), 0);
    EXPECT_EQ(LockLeave(nullptr), 0);
    EXPECT_EQ(LockDestroy(nullptr), 0);
}

} // namespace
