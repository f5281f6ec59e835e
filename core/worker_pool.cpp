/*
 * Runs queued jobs on a changing number of threads. PoolSubmit appends a job and wakes or starts a
 * worker; each worker takes jobs from the front until none is left, then waits idle or ends. One
 * lock guards the lists and counts and is released while a job runs. On shutdown the last worker
 * to leave posts the exit signal, and only then does PoolDestroy free the pool.
 */
#include "core/worker_pool.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/alloc.h"
#include "core/task_service.h"

namespace {

// Both casts rely on `links` being the first member of the record.
PoolWorker* WorkerOf(ListLinks* links) { return reinterpret_cast<PoolWorker*>(links); }
PoolJob* JobOf(ListLinks* links) { return reinterpret_cast<PoolJob*>(links); }

void ListPut(PoolList* list, ListLinks* node) {
    ListAppend(&list->sentinel, node);
    ++list->count;
}

void ListTake(PoolList* list, ListLinks* node) {
    ListUnlink(node);
    --list->count;
}

// Pool lock held. The first queued job, out of the queue, or null.
PoolJob* TakeJob(WorkerPool* pool) {
    if (ListIsEmpty(&pool->queue.sentinel)) {
        return nullptr;
    }
    PoolJob* job = JobOf(pool->queue.sentinel.next);
    ListTake(&pool->queue, &job->links);
    return job;
}

// Frees the record, and the argument only if the job owns it; must come after `finish`, which
// still receives the argument.
void FreeJob(PoolJob* job) {
    if (job->argOwned != 0) {
        CoreFree(job->argument);
    }
    CoreFree(job);
}

void WorkerBody(ThreadObject* self, void* argument) {
    auto* worker = static_cast<PoolWorker*>(argument);
    WorkerPool* pool = worker->pool;
    // Give the starting thread a moment to finish; `priority` 0 is the
    // normal priority the thread already has.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Held at the top of every pass, so taking a job and changing lists is one step to other
    // threads.
    LockEnter(pool->lock);
    for (;;) {
        PoolJob* job = TakeJob(pool);
        if (job != nullptr) {
            // No lock is held while a job runs.
            LockLeave(pool->lock);
            job->function(job->argument);
            if (job->finish != nullptr) {
                job->finish(job->argument);
            }
            FreeJob(job);
            LockEnter(pool->lock);
            continue;
        }
        // The worker leaves the busy list before the test, so the counts cover only the others.
        // With maxSpare 10 it ends if 11 others exist and waits if 10 do. `stopping` is looked at
        // only once the queue is empty.
        ListTake(&pool->busy, &worker->links);
        if (pool->stopping != 0 || pool->busy.count + pool->idle.count > pool->maxSpare) {
            break;
        }
        ListPut(&pool->idle, &worker->links);
        // Waking promises no job, as another worker may have taken it; the loop then finds the
        // queue empty and decides anew.
        ConditionWait(pool->condition, pool->lock, CORE_WAIT_INFINITE);
        ListTake(&pool->idle, &worker->links);
        ListPut(&pool->busy, &worker->links);
    }
    // Called on its own thread, this frees the thread object at once without waiting, so `self`
    // must not be used below.
    ThreadDestroy(self, 0);
    CoreFree(worker);
    // Must be read under the lock. Once it is released, a worker that is not the last may no
    // longer touch the pool, which may be freed at any time.
    bool last = pool->busy.count + pool->idle.count == 0;
    LockLeave(pool->lock);
    if (last) {
        SemaphorePost(pool->exitSignal);
    }
}

// Pool lock held. The worker counts only while its thread runs.
void StartWorker(WorkerPool* pool) {
    auto* worker = static_cast<PoolWorker*>(CoreAlloc(sizeof(PoolWorker)));
    if (worker == nullptr) {
        return;
    }
    worker->pool = pool;
    // Counted before the thread exists, because the body expects to find itself in the busy list.
    // The caller's lock keeps the body from the lists until this function is through, so a failed
    // start can be undone unseen.
    ListPut(&pool->busy, &worker->links);
    worker->thread = ThreadCreate(WorkerBody, worker);
    if (worker->thread == nullptr) {
        ListTake(&pool->busy, &worker->links);
        CoreFree(worker);
    }
}

void InitList(PoolList* list) {
    list->count = 0;
    ListInit(&list->sentinel);
}

} // namespace

WorkerPool* PoolCreate() {
    auto* pool = static_cast<WorkerPool*>(CoreAlloc(sizeof(WorkerPool)));
    if (pool == nullptr) {
        return nullptr;
    }
    std::memset(pool, 0, sizeof(*pool));
    pool->maxSpare = POOL_MAX_SPARE;
    pool->maxWorkers = POOL_MAX_WORKERS;
    pool->priority = 0;
    pool->maxQueued = POOL_MAX_QUEUED;
    InitList(&pool->busy);
    InitList(&pool->idle);
    InitList(&pool->queue);
    pool->lock = LockCreate();
    pool->condition = ConditionCreate();
    pool->exitSignal = SemaphoreCreate();
    if (pool->lock == nullptr || pool->condition == nullptr || pool->exitSignal == nullptr) {
        PoolDestroy(pool);
        return nullptr;
    }
    // The new threads wait for this lock before they look at the queue.
    LockEnter(pool->lock);
    for (int32_t i = 0; i < POOL_START_WORKERS; ++i) {
        StartWorker(pool);
    }
    LockLeave(pool->lock);
    return pool;
}

int PoolDestroy(WorkerPool* pool) {
    if (pool == nullptr) {
        return 0;
    }
    LockEnter(pool->lock);
    // Set under the lock, so a worker either sees it before waiting or is already waiting and gets
    // the notification.
    pool->stopping = 1;
    bool anyWorker = pool->busy.count + pool->idle.count > 0;
    ConditionNotifyAll(pool->condition);
    LockLeave(pool->lock);
    // Without workers nobody would post the signal and the wait would never end. A worker calling
    // this would wait for itself.
    if (anyWorker) {
        SemaphoreWait(pool->exitSignal, CORE_WAIT_INFINITE);
    }

    LockEnter(pool->lock);
    while (PoolJob* job = TakeJob(pool)) {
        if (job->finish != nullptr) {
            job->finish(job->argument);
        }
        // A timer job owns its node; dropped, the node is freed unrun.
        if (job->function == TimerRun) {
            TimerNodeFree(static_cast<TimerNode*>(job->argument));
        }
        FreeJob(job);
    }
    // Every worker took itself out before the exit signal; these loops only
    // matter if that ever changes.
    for (PoolList* list : {&pool->busy, &pool->idle}) {
        while (!ListIsEmpty(&list->sentinel)) {
            PoolWorker* worker = WorkerOf(list->sentinel.next);
            ListTake(list, &worker->links);
            ThreadDestroy(worker->thread, 1);
            CoreFree(worker);
        }
    }
    LockLeave(pool->lock);

    LockDestroy(pool->lock);
    ConditionDestroy(pool->condition);
    SemaphoreDestroy(pool->exitSignal);
    return CoreFree(pool);
}

int PoolSubmit(WorkerPool* pool, TimerNode* node) {
    if (pool == nullptr || node == nullptr) {
        return POOL_NOT_RUNNING;
    }
    LockEnter(pool->lock);
    if (pool->stopping != 0) {
        LockLeave(pool->lock);
        return POOL_NOT_RUNNING;
    }
    // The test is "more than": with a limit of 5,000, a submit that finds 5,000 waiting is still
    // queued, and one that finds 5,001 is refused.
    if (pool->queue.count > pool->maxQueued) {
        LockLeave(pool->lock);
        return POOL_QUEUE_FULL;
    }
    auto* job = static_cast<PoolJob*>(CoreAlloc(sizeof(PoolJob)));
    if (job == nullptr) {
        LockLeave(pool->lock);
        return POOL_NO_MEMORY;
    }
    job->function = TimerRun;
    job->argument = node;
    // FreeJob must leave the node alone: TimerNodeFree is what also frees an argument the node
    // owns.
    job->argOwned = 0;
    job->finish = nullptr;
    ListPut(&pool->queue, &job->links);
    // With no idle worker the busy count is the total, so this caps the pool at maxWorkers: 499
    // busy allow one more, 500 none. If the start fails, the job stays queued for a worker that
    // becomes free.
    if (pool->idle.count == 0 && pool->busy.count < pool->maxWorkers) {
        StartWorker(pool);
    }
    ConditionNotifyOne(pool->condition);
    LockLeave(pool->lock);
    return POOL_QUEUED;
}

int PoolWorkerCounts(WorkerPool* pool, int32_t* busy, int32_t* idle) {
    if (pool == nullptr) {
        return 0;
    }
    // Workers change lists under this lock, so one in transit is not missed or counted twice.
    LockEnter(pool->lock);
    if (busy != nullptr) {
        *busy = pool->busy.count;
    }
    if (idle != nullptr) {
        *idle = pool->idle.count;
    }
    LockLeave(pool->lock);
    return 1;
}
