/*
 * Drives the worker pool with jobs that count themselves and, where needed, hold their worker
 * until told to go on. The fixture waits for the starting workers to be idle, so that each test
 * begins from a known number, and releases held jobs before it destroys the pool. Tests build a
 * load one held job at a time, then read the worker counts or the submit result, which makes
 * growth, a full queue and shutdown repeatable without relying on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/worker_pool.h"
#include "tests/core/wait_until.h"

namespace {

// Shared by all jobs of a test. The counters are atomic because several workers change them;
// holdMs is plain and so must be set before a job is submitted.
struct Jobs {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> release{false};
    int holdMs = 0; // > 0: each job also sleeps this long
};

void CountingJob(void* argument) {
    auto* jobs = static_cast<Jobs*>(argument);
    ++jobs->started;
    if (jobs->holdMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(jobs->holdMs));
    }
    ++jobs->finished;
}

// Holds its worker until released (bounded).
void HoldingJob(void* argument) {
    auto* jobs = static_cast<Jobs*>(argument);
    ++jobs->started;
    WaitUntil([jobs] { return jobs->release.load(); }, 30000);
    ++jobs->finished;
}

int32_t Busy(WorkerPool* pool) {
    // Stays -1 if the call writes nothing, which cannot be mistaken for a real count.
    int32_t busy = -1;
    PoolWorkerCounts(pool, &busy, nullptr);
    return busy;
}

int32_t Idle(WorkerPool* pool) {
    int32_t idle = -1;
    PoolWorkerCounts(pool, nullptr, &idle);
    return idle;
}

class WorkerPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = PoolCreate();
        ASSERT_NE(pool_, nullptr);
        ASSERT_TRUE(WaitUntil([this] { return Idle(pool_) == POOL_START_WORKERS; }));
    }
    void TearDown() override {
        // Comes before PoolDestroy, which waits for running jobs: a held one would otherwise keep
        // it for up to 30 seconds. jobs_ must outlive the workers that use it.
        jobs_.release = true;
        PoolDestroy(pool_);
    }

    // Submits one holding job and waits until a worker runs it.
    void SubmitHeld() {
        // Read before the submit, as the worker may start the job before PoolSubmit returns.
        int before = jobs_.started.load();
        ASSERT_EQ(PoolSubmit(pool_, TimerNodeCreate(HoldingJob, 1, &jobs_, 0)), POOL_QUEUED);
        ASSERT_TRUE(WaitUntil([this, before] { return jobs_.started.load() == before + 1; }));
    }

    WorkerPool* pool_ = nullptr;
    Jobs jobs_;
};

TEST_F(WorkerPoolTest, RunsSubmittedNodesAndFreesThem) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PoolSubmit(pool_, TimerNodeCreate(CountingJob, 1, &jobs_, 0)), POOL_QUEUED);
    }
    EXPECT_TRUE(WaitUntil([this] { return jobs_.finished.load() == 3; }));
}

TEST_F(WorkerPoolTest, GrowsPastTenWorkersUnderABurstAndShrinksBack) {
    // Every held job keeps one worker, so 25 of them can only all start if the pool grows to 25
    // workers.
    const int burst = 25;
    for (int i = 0; i < burst; ++i) {
        SubmitHeld();
    }
    EXPECT_EQ(Busy(pool_), burst);
    EXPECT_EQ(Idle(pool_), 0);

    jobs_.release = true;
    // A worker out of work ends while more than ten others exist.
    EXPECT_TRUE(
        WaitUntil([this] { return Busy(pool_) == 0 && Idle(pool_) == POOL_MAX_SPARE + 1; }));
    EXPECT_EQ(jobs_.finished.load(), burst);
}

TEST_F(WorkerPoolTest, RefusesJobsWhenTheQueueIsFull) {
    // Workers are already running, so the limits are changed under the pool's own lock.
    LockEnter(pool_->lock);
    pool_->maxWorkers = POOL_START_WORKERS; // no growth: later jobs must queue
    pool_->maxQueued = 1;
    LockLeave(pool_->lock);
    for (int i = 0; i < POOL_START_WORKERS; ++i) {
        SubmitHeld();
    }
    // More than maxQueued waiting jobs: the next one is refused.
    EXPECT_EQ(PoolSubmit(pool_, TimerNodeCreate(CountingJob, 1, &jobs_, 0)), POOL_QUEUED);
    // With maxQueued at 1, this submit finds one job waiting, which is not more than 1, and is
    // taken. The next finds two and is refused.
    EXPECT_EQ(PoolSubmit(pool_, TimerNodeCreate(CountingJob, 1, &jobs_, 0)), POOL_QUEUED);
    TimerNode* refused = TimerNodeCreate(CountingJob, 1, &jobs_, 0);
    EXPECT_EQ(PoolSubmit(pool_, refused), POOL_QUEUE_FULL);
    // A refused node still belongs to the caller, while an accepted one is freed by the pool.
    TimerNodeFree(refused);

    jobs_.release = true;
    // The two queued jobs run once the held workers are free; the refused one never counts.
    EXPECT_TRUE(WaitUntil([this] { return jobs_.finished.load() == POOL_START_WORKERS + 2; }));
}

TEST_F(WorkerPoolTest, DestroyWaitsForTheJobThatRuns) {
    jobs_.holdMs = 200;
    ASSERT_EQ(PoolSubmit(pool_, TimerNodeCreate(CountingJob, 1, &jobs_, 0)), POOL_QUEUED);
    // Makes sure the job is inside its 200 ms sleep when the pool is destroyed, not still in the
    // queue.
    ASSERT_TRUE(WaitUntil([this] { return jobs_.started.load() == 1; }));
    PoolDestroy(pool_);
    // Keeps TearDown from destroying the same pool twice; it then passes null, which PoolDestroy
    // ignores.
    pool_ = nullptr;
    EXPECT_EQ(jobs_.finished.load(), 1);
}

TEST(WorkerPoolNullTest, NullIsRefusedOrIgnored) {
    EXPECT_EQ(PoolSubmit(nullptr, nullptr), POOL_NOT_RUNNING);
    EXPECT_EQ(PoolDestroy(nullptr), 0);
    EXPECT_EQ(PoolWorkerCounts(nullptr, nullptr, nullptr), 0);
}

} // namespace
