// Thread objects: a thread that runs body(thread object, argument) once and
// ends when the body returns.
#pragma once

#include "core/semaphore.h"

struct ThreadObject;
struct ThreadHandle; // the platform thread behind the object

using ThreadBody = void (*)(ThreadObject* thread, void* argument);

struct ThreadObject {
    ThreadHandle* handle;
    CoreSemaphore* stop; // posted by ThreadDestroy; a body may wait on it
    ThreadBody body;
    void* argument;
};

// Most time ThreadDestroy waits for a thread to end.
constexpr uint32_t THREAD_END_WAIT_MS = 5000;

// Takes the object and its stop semaphore and starts the thread. Null when
// `body` is null or anything cannot be had; then nothing is left behind.
ThreadObject* ThreadCreate(ThreadBody body, void* argument);

// Posts the stop semaphore, then releases the thread object.
// With `wait` non-zero it first waits up to THREAD_END_WAIT_MS for the thread
// to end. A thread that is still running afterwards (time ran out, or `wait`
// was 0) is left to run: the object and its semaphore stay valid for its body
// and are freed by the thread itself when the body returns.
// Called from the thread's own body, it releases everything at once and does
// not wait; the body must not touch the object afterwards.
// 1 when everything was released before returning, 0 when the thread still
// runs and releases its object itself, or for null.
int ThreadDestroy(ThreadObject* thread, int wait);
