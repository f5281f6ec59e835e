// A pool of worker threads fed by a first-in first-out job queue. It runs the
// task service's timer nodes.
//
// The pool starts POOL_START_WORKERS workers. A submitted job that finds no
// idle worker starts one more, as long as fewer than `maxWorkers` are busy;
// a worker that runs out of work ends when more than `maxSpare` other workers
// exist, otherwise it waits idle.
#pragma once

#include <cstdint>

#include "core/condition.h"
#include "core/list_links.h"
#include "core/lock.h"
#include "core/semaphore.h"
#include "core/thread_object.h"
#include "core/timer_list.h"

struct WorkerPool;

// One queued job. `finish`, when set, runs after `function`, or instead of it
// when the job is dropped at shutdown.
struct PoolJob {
    ListLinks links;
    TaskFunction function;
    void* argument;
    int32_t argOwned; // non-zero: `argument` is a CoreAlloc block freed with the job
    TaskFunction finish;
};

struct PoolWorker {
    ListLinks links;
    ThreadObject* thread;
    WorkerPool* pool;
};

// A count and a sentinel list (of PoolWorker or PoolJob records).
struct PoolList {
    int32_t count;
    ListLinks sentinel;
};

// Every field but the limits is guarded by `lock`.
struct WorkerPool {
    int32_t maxSpare;   // 10
    int32_t maxWorkers; // 500
    int32_t priority;   // 0: normal thread priority
    int32_t maxQueued;  // 5,000
    PoolList busy;
    PoolList idle;
    PoolList queue;
    CoreLock* lock;
    CoreCondition* condition; // idle workers wait here
    int32_t stopping;
    CoreSemaphore* exitSignal; // posted by the last worker to end
};

constexpr int32_t POOL_START_WORKERS = 10;
constexpr int32_t POOL_MAX_SPARE = 10;
constexpr int32_t POOL_MAX_WORKERS = 500;
constexpr int32_t POOL_MAX_QUEUED = 5000;

// PoolSubmit results.
enum {
    POOL_QUEUED = 0,
    POOL_QUEUE_FULL = -1, // more than maxQueued jobs are waiting
    POOL_NO_MEMORY = -2,
    POOL_NOT_RUNNING = -3, // null pool or node, or the pool is being destroyed
};

// A pool with its workers started, or null when its records, lock, condition
// or exit semaphore cannot be had (nothing is left behind then). A worker
// that cannot be started is simply not counted.
WorkerPool* PoolCreate();

// Stops the pool: waits without limit until every worker has ended (a job
// that is running is finished first), drops the jobs still queued (their
// finish functions run; a dropped timer node is freed without running), and
// frees everything. Not from a pool thread. Null: returns 0.
int PoolDestroy(WorkerPool* pool);

// Queues a job that runs the timer node (TimerRun) and wakes or starts a
// worker for it. A POOL_* result; only on POOL_QUEUED does the pool own the
// node.
int PoolSubmit(WorkerPool* pool, TimerNode* node);

// Snapshot of the worker counts, for tests and diagnostics. 1, or 0 for null.
int PoolWorkerCounts(WorkerPool* pool, int32_t* busy, int32_t* idle);
