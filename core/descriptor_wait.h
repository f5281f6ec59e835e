// Waiting on descriptors, the same on every platform: the loops that sleep
// until a socket has data, a folder changed or another thread wakes them
// (the simulated device, the link to it, kvtool's user-interface loop).
//
// A descriptor is a file descriptor on POSIX systems and a socket on Windows,
// where everything these loops wait on is a socket (WSAPoll waits on sockets
// only): the wake event is a connected pair of loopback sockets there, and a
// folder watch reports through one.
#pragma once

#include <cstdint>

// A descriptor; CORE_NO_DESCRIPTOR when there is none.
using CoreDescriptor = intptr_t;
inline constexpr CoreDescriptor CORE_NO_DESCRIPTOR = -1;

// What to wait for, and what happened (as poll's POLLIN, POLLOUT...).
enum : int16_t {
    CORE_WAIT_IN = 1,     // data to read, a connection to accept, or the peer's end
    CORE_WAIT_OUT = 2,    // room to write
    CORE_WAIT_ERROR = 4,  // reported only
    CORE_WAIT_HANGUP = 8, // reported only: the peer closed its end
    CORE_WAIT_INVALID = 16,
};

struct CoreWaitItem {
    CoreDescriptor descriptor; // CORE_NO_DESCRIPTOR: the item is skipped
    int16_t events;            // CORE_WAIT_IN / CORE_WAIT_OUT
    int16_t revents;           // filled by CoreWait
};

// Waits until one of the `count` items is ready or `timeoutMs` passes (-1:
// no limit). Returns the number of ready items, 0 on time-out, -1 on failure
// (errno set; EINTR when a signal came, which the caller may take as a wake).
int CoreWait(CoreWaitItem* items, int count, int timeoutMs);

// The wake event: one thread sleeps in CoreWait on `descriptor` (for
// CORE_WAIT_IN), others wake it. Counting does not matter: one or many
// signals leave it readable until it is drained.
struct WakeEvent {
    CoreDescriptor descriptor; // what the sleeper waits on
    CoreDescriptor signalEnd;  // what signals write (the same on POSIX)
};

// Makes the event (not inherited by child programs). 1, or 0 with both
// descriptors CORE_NO_DESCRIPTOR.
int WakeEvent_open(WakeEvent* event);

// Makes the event readable. Async-signal-safe on POSIX; any thread.
// Nothing for a closed event.
void WakeEvent_signal(const WakeEvent* event);

// Takes every signal so far without waiting; the event is not readable
// afterwards until it is signalled again.
void WakeEvent_drain(const WakeEvent* event);

// Closes the descriptors (a second close does nothing).
void WakeEvent_close(WakeEvent* event);
