#include "core/semaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core/alloc.h"

struct CoreSemaphore {
    std::mutex mutex;
    std::condition_variable posted;
    int32_t pending = 0; // posts not yet taken, guarded by mutex
};

CoreSemaphore* SemaphoreCreate() {
    void* block = CoreAlloc(sizeof(CoreSemaphore));
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) CoreSemaphore();
}

int SemaphoreDestroy(CoreSemaphore* semaphore) {
    if (semaphore == nullptr) {
        return 0;
    }
    semaphore->~CoreSemaphore();
    return CoreFree(semaphore);
}

int SemaphorePost(CoreSemaphore* semaphore) {
    if (semaphore == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(semaphore->mutex);
    if (semaphore->pending >= CORE_SEMAPHORE_MAX) {
        return 0;
    }
    ++semaphore->pending;
    // Notified while the mutex is held: a waiter that takes this post may
    // destroy the semaphore at once, so nothing here may touch it afterwards
    // except the unlock.
    semaphore->posted.notify_one();
    return 1;
}

int SemaphoreWait(CoreSemaphore* semaphore, uint32_t timeoutMs) {
    if (semaphore == nullptr) {
        return 0;
    }
    std::unique_lock<std::mutex> hold(semaphore->mutex);
    auto available = [semaphore] { return semaphore->pending > 0; };
    if (timeoutMs == CORE_WAIT_INFINITE) {
        semaphore->posted.wait(hold, available);
    } else if (!semaphore->posted.wait_for(hold, std::chrono::milliseconds(timeoutMs), available)) {
        return 0;
    }
    --semaphore->pending;
    return 1;
}

int32_t SemaphorePending(CoreSemaphore* semaphore) {
    if (semaphore == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(semaphore->mutex);
    return semaphore->pending;
}
