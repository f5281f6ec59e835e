#include "core/condition.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core/alloc.h"

// Wake-ups are counted rather than left to the platform condition, so a
// notifier knows whether anyone was waiting and can wait until its wake-up has
// been taken. Every field is guarded by `mutex`.
struct CoreCondition {
    std::mutex mutex;
    int32_t waiters = 0;             // threads inside ConditionWait
    int32_t handedOut = 0;           // wake-ups handed out and not yet taken
    uint64_t issued = 0;             // wake-ups ever handed out
    uint64_t taken = 0;              // wake-ups ever taken
    std::condition_variable wakeUp;  // a wake-up was handed out
    std::condition_variable tookOne; // a wake-up was taken
};

CoreCondition* ConditionCreate() {
    void* block = CoreAlloc(sizeof(CoreCondition));
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) CoreCondition();
}

int ConditionDestroy(CoreCondition* condition) {
    if (condition == nullptr) {
        return 0;
    }
    condition->~CoreCondition();
    return CoreFree(condition);
}

int ConditionWait(CoreCondition* condition, CoreLock* lock, uint32_t timeoutMs) {
    if (condition == nullptr) {
        return 0;
    }
    std::unique_lock<std::mutex> hold(condition->mutex);
    // Counted before the caller's lock is left: a notifier, which holds that
    // lock, cannot miss this waiter.
    ++condition->waiters;
    LockLeave(lock);

    auto handed = [condition] { return condition->handedOut > 0; };
    bool woken = true;
    if (timeoutMs == CORE_WAIT_INFINITE) {
        condition->wakeUp.wait(hold, handed);
    } else {
        woken = condition->wakeUp.wait_for(hold, std::chrono::milliseconds(timeoutMs), handed);
    }
    if (woken) {
        --condition->handedOut;
        ++condition->taken;
        condition->tookOne.notify_all();
    }
    --condition->waiters;
    hold.unlock();

    // Entered only after the wake-up was taken, so a notifier that still holds
    // this lock while it waits for the taking never blocks this thread.
    LockEnter(lock);
    return woken ? 1 : 0;
}

int ConditionNotifyOne(CoreCondition* condition) {
    if (condition == nullptr) {
        return 0;
    }
    std::unique_lock<std::mutex> hold(condition->mutex);
    if (condition->waiters <= condition->handedOut) {
        return 0;
    }
    ++condition->handedOut;
    uint64_t mine = ++condition->issued;
    condition->wakeUp.notify_one();
    // Wake-ups are interchangeable: once as many have been taken as were
    // handed out up to this one, this one counts as taken.
    condition->tookOne.wait(hold, [condition, mine] { return condition->taken >= mine; });
    return 1;
}

int ConditionNotifyAll(CoreCondition* condition) {
    if (condition == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(condition->mutex);
    if (condition->waiters <= condition->handedOut) {
        return 0;
    }
    condition->issued += static_cast<uint64_t>(condition->waiters - condition->handedOut);
    condition->handedOut = condition->waiters;
    condition->wakeUp.notify_all();
    return 1;
}
