/*
 * Keeps a std::mutex in a block from CoreAlloc: LockCreate constructs it in place, so LockDestroy
 * has to run the destructor itself before it gives the block back.
 */
#include "core/lock.h"

#include <mutex>
#include <new>

#include "core/alloc.h"

struct CoreLock {
    std::mutex mutex;
};

CoreLock* LockCreate() {
    void* block = CoreAlloc(sizeof(CoreLock));
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) CoreLock();
}

int LockDestroy(CoreLock* lock) {
    if (lock == nullptr) {
        return 0;
    }
    lock->~CoreLock();
    return CoreFree(lock);
}

int LockEnter(CoreLock* lock) {
    if (lock == nullptr) {
        return 0;
    }
    lock->mutex.lock();
    return 1;
}

int LockLeave(CoreLock* lock) {
    if (lock == nullptr) {
        return 0;
    }
    lock->mutex.unlock();
    return 1;
}
