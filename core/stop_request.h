// Requests to stop that come from outside the program: Ctrl-C on the console
// (SIGINT), SIGTERM, and SIGHUP for those who ask; on Windows Ctrl-C,
// Ctrl-Break and the closing of the console window. Two ways to take them:
//   - a handler (StopRequests_handle): it runs when a request comes, on POSIX
//     inside the signal handler (only async-signal-safe work: lock-free
//     flags, WakeEvent_signal), on Windows on a thread of the system's;
//   - waiting (StopRequests_block, then StopRequests_wait): the requests are
//     held back from this thread and the threads it starts afterwards, and
//     one thread takes them in plain code.
// The command-line programs use these; nothing below them does.
#pragma once

#include <cstdint>

// Runs `handler` with the request's signal number (SIGINT, SIGTERM; on
// Windows the C library's SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break,
// SIGTERM for the console's closing) for interrupts and terminations. A
// waiting read or wait of the thread that takes it returns (no restart).
// With `once`, the default comes back after the first request, so that a
// second Ctrl-C ends the program at once. Null: the defaults again.
using StopHandler = void (*)(int signal);
void StopRequests_handle(StopHandler handler, int once);

// What a thread held back before (StopRequests_hold), to put back.
struct StopMask {
    uint64_t bits[16];
};

// Holds the requests back from this thread, and from the threads it starts
// while they are held (they take the mask with them); `*saved` gets what was
// held before. Nothing on Windows, where no thread is interrupted.
void StopRequests_hold(StopMask* saved);
// Lets them reach this thread again (a read of the terminal that a Ctrl-C
// must end, in a thread that holds them back); `*saved` gets what was held.
void StopRequests_admit(StopMask* saved);
// Puts back what StopRequests_hold or StopRequests_admit saved.
void StopRequests_release(const StopMask* saved);

// For StopRequests_wait: holds the requests (SIGHUP too with `hangup`) back
// from this thread and the threads it starts from now on. Call it before
// starting any thread.
void StopRequests_block(int hangup);

// Waits for the next request (after StopRequests_block) and returns its
// signal number; StopRequests_wake ends the wait with 0.
int StopRequests_wait();

// Ends a StopRequests_wait from any thread (the program stops on its own).
void StopRequests_wake();
