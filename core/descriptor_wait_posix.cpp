// Waiting on descriptors on POSIX systems: poll, and an eventfd as the wake
// event.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "core/descriptor_wait.h"

namespace {

// Translates between the portable CORE_WAIT bits and poll's bits on the way in and out of each
// wait. A sleeper passes the event's descriptor to CoreWait, another thread signals it, and the
// sleeper drains it before waiting again, or the next wait returns at once. Both ends of a
// WakeEvent are one eventfd here.
short ToPoll(int16_t events) {
    return static_cast<short>(((events & CORE_WAIT_IN) != 0 ? POLLIN : 0) |
                              ((events & CORE_WAIT_OUT) != 0 ? POLLOUT : 0));
}

// Several bits can come back together: POLLIN with POLLHUP gives 1 | 8 = 9, so unread data and the
// peer's end are both reported.
int16_t FromPoll(short revents) {
    return static_cast<int16_t>(((revents & POLLIN) != 0 ? CORE_WAIT_IN : 0) |
                                ((revents & POLLOUT) != 0 ? CORE_WAIT_OUT : 0) |
                                ((revents & POLLERR) != 0 ? CORE_WAIT_ERROR : 0) |
                                ((revents & POLLHUP) != 0 ? CORE_WAIT_HANGUP : 0) |
                                ((revents & POLLNVAL) != 0 ? CORE_WAIT_INVALID : 0));
}

} // namespace

int CoreWait(CoreWaitItem* items, int count, int timeoutMs) {
    enum { kMaxItems = 64 };
    if (count < 0 || count > kMaxItems) {
        errno = EINVAL;
        return -1;
    }
    struct pollfd fds[kMaxItems];
    for (int i = 0; i < count; ++i) {
        // poll skips a negative descriptor, as the contract asks.
        fds[i] = {static_cast<int>(items[i].descriptor), ToPoll(items[i].events), 0};
    }
    int rc = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    for (int i = 0; i < count; ++i) {
        // On time-out or failure the results are cleared, so stale bits from an earlier wait are
        // not acted on.
        items[i].revents = rc > 0 ? FromPoll(fds[i].revents) : 0;
    }
    return rc;
}

int WakeEvent_open(WakeEvent* event) {
    // Non-blocking, so that a drain with no signal pending returns instead of sleeping.
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    event->descriptor = fd >= 0 ? fd : CORE_NO_DESCRIPTOR;
    event->signalEnd = event->descriptor;
    return fd >= 0 ? 1 : 0;
}

void WakeEvent_signal(const WakeEvent* event) {
    if (event->signalEnd >= 0) {
        const uint64_t one = 1;
        // Only fails when the counter is full, and then the event is readable anyway.
        ssize_t written = write(static_cast<int>(event->signalEnd), &one, sizeof one);
        (void)written;
    }
}

void WakeEvent_drain(const WakeEvent* event) {
    if (event->descriptor >= 0) {
        uint64_t count = 0;
        // One read takes the whole counter and resets it to 0: after three signals it yields 3,
        // and nothing is left to read.
        ssize_t got = read(static_cast<int>(event->descriptor), &count, sizeof count);
        (void)got;
    }
}

void WakeEvent_close(WakeEvent* event) {
    // Both fields hold the same descriptor, so it is closed once.
    if (event->descriptor >= 0) {
        close(static_cast<int>(event->descriptor));
    }
    event->descriptor = CORE_NO_DESCRIPTOR;
    event->signalEnd = CORE_NO_DESCRIPTOR;
}
