#include "core/task_service.h"

#include <mutex>

#include "core/alloc.h"
#include "core/condition.h"
#include "core/lock.h"
#include "core/log.h"
#include "core/thread_object.h"
#include "core/tick.h"
#include "core/worker_pool.h"

namespace {

enum ServiceState { SERVICE_STOPPED, SERVICE_RUNNING, SERVICE_STOPPING };

// The list, the condition and the stop request are guarded by `lock` (the
// timer lock, taken before the pool lock).
struct TaskService {
    TimerList* list;
    CoreLock* lock;
    CoreCondition* condition;
    TimerNode* stopRequest; // taken at start, so stopping never needs memory
    WorkerPool* pool;
    ThreadObject* timerThread;
};

// Guards the state and the part pointers. Held by ScheduleCall while it uses
// the parts, but never while waiting for the timer thread or the pool, so a
// scheduled function that schedules again during a stop is refused, not
// deadlocked.
std::mutex g_serviceMutex;
ServiceState g_state = SERVICE_STOPPED;
TaskService* g_service = nullptr; // record of the running service

void DoNothing(void*) {}

// Timer lock held. Inserts and makes the timer thread look at the list again.
void InsertAndWake(TaskService* service, TimerNode* node) {
    TimerListInsert(service->list, node);
    ConditionNotifyOne(service->condition);
}

void TimerThreadBody(ThreadObject*, void* argument) {
    auto* service = static_cast<TaskService*>(argument);
    for (;;) {
        LockEnter(service->lock);
        TimerNode* first = TimerListFirst(service->list);
        if (first == nullptr) {
            ConditionWait(service->condition, service->lock, CORE_WAIT_INFINITE);
        } else if (first->periodMs == 0) {
            TimerListUnlink(service->list, first);
            TimerNodeFree(first);
            LockLeave(service->lock);
            return;
        } else {
            uint32_t now = CoreTickCount();
            if (TickIsBefore(now, first->dueTick)) {
                ConditionWait(service->condition, service->lock, first->dueTick - now);
            } else {
                TimerListUnlink(service->list, first);
                int result = PoolSubmit(service->pool, first);
                if (result != POOL_QUEUED) {
                    LogWrite(__FILE__, __LINE__, __func__, "call dropped, pool result %d", result);
                    TimerNodeFree(first);
                }
            }
        }
        LockLeave(service->lock);
    }
}

// g_serviceMutex held, state stopped.
void StartLocked() {
    g_state = SERVICE_RUNNING;
    auto* s = static_cast<TaskService*>(CoreAlloc(sizeof(TaskService)));
    g_service = s;
    if (s == nullptr) {
        LogWrite(__FILE__, __LINE__, __func__, "task service started without memory");
        return;
    }
    *s = {};
    s->list = TimerListCreate();
    s->lock = LockCreate();
    s->condition = ConditionCreate();
    s->stopRequest = TimerNodeCreate(DoNothing, 0, nullptr, 0);
    s->pool = PoolCreate();
    // Without its list, lock or condition the timer thread would race or
    // spin, and without the stop request it could not be ended.
    if (s->list != nullptr && s->lock != nullptr && s->condition != nullptr &&
        s->stopRequest != nullptr) {
        s->timerThread = ThreadCreate(TimerThreadBody, s);
    }
    if (s->timerThread == nullptr || s->pool == nullptr) {
        LogWrite(__FILE__, __LINE__, __func__, "task service started without %s",
                 s->timerThread == nullptr ? "its timer thread" : "its worker pool");
    }
}

// g_serviceMutex held. The service can take calls.
bool AcceptsCalls() {
    return g_state == SERVICE_RUNNING && g_service != nullptr && g_service->timerThread != nullptr;
}

} // namespace

int TaskServiceStart() {
    std::lock_guard<std::mutex> hold(g_serviceMutex);
    if (g_state != SERVICE_STOPPED) {
        return 0;
    }
    StartLocked();
    return 1;
}

int TaskServiceStop() {
    TaskService* s;
    {
        std::lock_guard<std::mutex> hold(g_serviceMutex);
        if (g_state != SERVICE_RUNNING) {
            return 0;
        }
        g_state = SERVICE_STOPPING;
        s = g_service;
    }

    bool timerEnded = true;
    if (s != nullptr && s->timerThread != nullptr) {
        LockEnter(s->lock);
        // Due now: every call already due goes to the pool before it.
        s->stopRequest->dueTick = CoreTickCount();
        InsertAndWake(s, s->stopRequest);
        s->stopRequest = nullptr; // the timer thread frees it
        LockLeave(s->lock);
        timerEnded = ThreadDestroy(s->timerThread, 1) == 1;
    }

    if (timerEnded && s != nullptr) {
        TimerListDestroy(s->list);
        PoolDestroy(s->pool);
        ConditionDestroy(s->condition);
        LockDestroy(s->lock);
        TimerNodeFree(s->stopRequest);
        CoreFree(s);
    } else if (!timerEnded) {
        // The timer thread still runs and uses every part: they are left to it.
        LogWrite(__FILE__, __LINE__, __func__, "timer thread left running with its parts");
    }

    std::lock_guard<std::mutex> hold(g_serviceMutex);
    g_service = nullptr;
    g_state = SERVICE_STOPPED;
    return 1;
}

const void* ScheduleCall(TaskFunction function, uint32_t delayMs, void* argument) {
    // A delay of 0 would read as the stop request.
    if (function == nullptr || delayMs == 0 || delayMs > TIMER_MAX_DELAY_MS) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_serviceMutex);
    if (g_state == SERVICE_STOPPED) {
        StartLocked();
    }
    if (!AcceptsCalls()) {
        return nullptr;
    }
    TimerNode* node = TimerNodeCreate(function, delayMs, argument, 0);
    if (node == nullptr) {
        return nullptr;
    }
    LockEnter(g_service->lock);
    InsertAndWake(g_service, node);
    LockLeave(g_service->lock);
    return node;
}

void TimerRun(void* argument) {
    auto* node = static_cast<TimerNode*>(argument);
    node->function(node->argument);
    // A repeating node without a period would come back as a stop request.
    if (node->oneShot != 0 || node->periodMs == 0) {
        TimerNodeFree(node);
        return;
    }
    std::lock_guard<std::mutex> hold(g_serviceMutex);
    if (!AcceptsCalls()) {
        TimerNodeFree(node); // the service is stopping: the next run would never come
        return;
    }
    node->dueTick = CoreTickCount() + node->periodMs;
    LockEnter(g_service->lock);
    InsertAndWake(g_service, node);
    LockLeave(g_service->lock);
}
