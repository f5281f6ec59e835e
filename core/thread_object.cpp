#include "core/thread_object.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/alloc.h"
#include "core/log.h"

// Shared by the thread and the owner of its object. Whichever of the two lets
// go last frees the object, its semaphore and this block, so a thread left
// running after ThreadDestroy never sees them freed under it.
struct ThreadHandle {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;                 // ThreadCreate has finished filling in the records
    bool ended = false;              // the body returned
    std::atomic<int32_t> holders{2}; // the thread and the owner
    ThreadObject* object = nullptr;
};

namespace {

// The handle of the thread object this thread runs; cleared when the body
// destroys its own object, so that the thread then touches nothing of it.
thread_local ThreadHandle* t_ownHandle = nullptr;

void ReleaseAll(ThreadHandle* handle) {
    ThreadObject* object = handle->object;
    SemaphoreDestroy(object->stop);
    CoreFree(object);
    handle->~ThreadHandle();
    CoreFree(handle);
}

void ThreadMain(ThreadHandle* handle) {
    {
        // The creator still writes the std::thread record after the thread
        // has started; the body may read it (through ThreadDestroy) only
        // after that.
        std::unique_lock<std::mutex> hold(handle->mutex);
        handle->changed.wait(hold, [handle] { return handle->go; });
    }
    ThreadObject* object = handle->object;
    t_ownHandle = handle;
    object->body(object, object->argument);
    if (t_ownHandle != handle) {
        return; // the body destroyed its own object: nothing of it is left
    }
    t_ownHandle = nullptr;
    {
        std::lock_guard<std::mutex> hold(handle->mutex);
        handle->ended = true;
        handle->changed.notify_all();
    }
    if (handle->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ReleaseAll(handle); // the owner let go while the body still ran
    }
}

} // namespace

ThreadObject* ThreadCreate(ThreadBody body, void* argument) {
    if (body == nullptr) {
        return nullptr;
    }
    auto* object = static_cast<ThreadObject*>(CoreAlloc(sizeof(ThreadObject)));
    if (object == nullptr) {
        return nullptr;
    }
    object->stop = SemaphoreCreate();
    void* block = CoreAlloc(sizeof(ThreadHandle));
    if (object->stop == nullptr || block == nullptr) {
        SemaphoreDestroy(object->stop);
        CoreFree(block);
        CoreFree(object);
        return nullptr;
    }
    auto* handle = new (block) ThreadHandle();
    handle->object = object;
    object->handle = handle;
    object->body = body;
    object->argument = argument;

    try {
        handle->thread = std::thread(ThreadMain, handle);
    } catch (const std::system_error&) {
        ReleaseAll(handle);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(handle->mutex);
        handle->go = true;
        handle->changed.notify_all();
    }
    return object;
}

int ThreadDestroy(ThreadObject* thread, int wait) {
    if (thread == nullptr) {
        return 0;
    }
    SemaphorePost(thread->stop);
    ThreadHandle* handle = thread->handle;

    if (t_ownHandle == handle) {
        // The body ends its own object: it cannot wait for itself, and it
        // returns right after this, so everything can go now.
        handle->thread.detach();
        t_ownHandle = nullptr;
        ReleaseAll(handle);
        return 1;
    }

    if (wait != 0) {
        std::unique_lock<std::mutex> hold(handle->mutex);
        bool ended = handle->changed.wait_for(hold, std::chrono::milliseconds(THREAD_END_WAIT_MS),
                                              [handle] { return handle->ended; });
        hold.unlock();
        if (ended) {
            handle->thread.join();
            ReleaseAll(handle);
            return 1;
        }
        // A thread cannot be ended from outside safely: it is left running
        // and frees its object itself once its body returns.
        LogWrite(__FILE__, __LINE__, __func__, "thread did not end within %u ms; left running",
                 static_cast<unsigned>(THREAD_END_WAIT_MS));
    }

    handle->thread.detach();
    if (handle->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ReleaseAll(handle); // the body had already returned
        return 1;
    }
    return 0;
}
