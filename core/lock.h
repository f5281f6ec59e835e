// The core's lock (a critical section): a mutex in a counted record.
//
// Not recursive: a thread that holds the lock must not enter it again.
#pragma once

struct CoreLock;

// A new unlocked lock, or null without memory. Free it with LockDestroy.
CoreLock* LockCreate();

// Frees the lock; it must not be held. Null: returns 0.
int LockDestroy(CoreLock* lock);

// Blocks until this thread holds the lock. Null: does nothing, returns 0.
int LockEnter(CoreLock* lock);

// Releases a lock held by this thread. Null: does nothing, returns 0.
int LockLeave(CoreLock* lock);
