// Waiting on descriptors on Windows: every descriptor is a socket, waited on
// with WSAPoll; the wake event is a pair of loopback sockets.
#include <winsock2.h>

#include <cerrno>

#include "core/descriptor_wait.h"
#include "core/win_sockets.h"

// Waits on a packed copy of the caller's items, since those without a descriptor cannot be handed
// to WSAPoll, and carries the results back to their original places. The wake event sends a byte
// into one socket of a pair and the sleeper waits on the other. Unlike on POSIX the two ends
// differ, so each is made non-blocking and closed on its own.
int CoreWait(CoreWaitItem* items, int count, int timeoutMs) {
    enum { kMaxItems = 64 };
    if (count < 0 || count > kMaxItems) {
        errno = EINVAL;
        return -1;
    }
    WSAPOLLFD fds[kMaxItems];
    int map[kMaxItems];
    ULONG used = 0;
    for (int i = 0; i < count; ++i) {
        // Cleared before the skip below, so left-out items, a time-out and a failure all show 0.
        items[i].revents = 0;
        if (items[i].descriptor == CORE_NO_DESCRIPTOR) {
            continue; // WSAPoll has no skipped entries: leave it out
        }
        short events =
            static_cast<short>(((items[i].events & CORE_WAIT_IN) != 0 ? POLLRDNORM : 0) |
                               ((items[i].events & CORE_WAIT_OUT) != 0 ? POLLWRNORM : 0));
        fds[used] = {static_cast<SOCKET>(items[i].descriptor), events, 0};
        // Remembers where each packed entry came from: with items {A, none, B}, map is {0, 2}, and
        // the result in fds[1] goes to items[2].
        map[used++] = i;
    }
    // WSAPoll refuses an empty set, so the time-out is slept through here; with no limit this
    // never returns.
    if (used == 0) {
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    int rc = WSAPoll(fds, used, timeoutMs);
    if (rc < 0) {
        errno = EIO;
        return -1;
    }
    for (ULONG k = 0; k < used && rc > 0; ++k) {
        const short r = fds[k].revents;
        items[map[k]].revents =
            static_cast<int16_t>(((r & (POLLRDNORM | POLLRDBAND)) != 0 ? CORE_WAIT_IN : 0) |
                                 ((r & POLLWRNORM) != 0 ? CORE_WAIT_OUT : 0) |
                                 ((r & POLLERR) != 0 ? CORE_WAIT_ERROR : 0) |
                                 ((r & POLLHUP) != 0 ? CORE_WAIT_HANGUP : 0) |
                                 ((r & POLLNVAL) != 0 ? CORE_WAIT_INVALID : 0));
    }
    return rc;
}

int WakeEvent_open(WakeEvent* event) {
    SOCKET ends[2];
    if (!WinSocketPair(ends)) {
        event->descriptor = event->signalEnd = CORE_NO_DESCRIPTOR;
        return 0;
    }
    // The sleeper's end must not block, as draining reads until nothing is left; the signalling
    // end must not block, as a full buffer would stall the thread that signals.
    WinSocketSetNonBlocking(ends[0], true);
    WinSocketSetNonBlocking(ends[1], true);
    event->descriptor = static_cast<CoreDescriptor>(ends[0]);
    event->signalEnd = static_cast<CoreDescriptor>(ends[1]);
    return 1;
}

void WakeEvent_signal(const WakeEvent* event) {
    if (event->signalEnd != CORE_NO_DESCRIPTOR) {
        // A full buffer means unread signals: readable anyway.
        const char one = 1;
        send(static_cast<SOCKET>(event->signalEnd), &one, 1, 0);
    }
}

void WakeEvent_drain(const WakeEvent* event) {
    if (event->descriptor != CORE_NO_DESCRIPTOR) {
        char bytes[256];
        // Each call takes at most 256 bytes, so it repeats until recv reports that nothing is
        // waiting (or an error), which ends the loop.
        while (recv(static_cast<SOCKET>(event->descriptor), bytes, sizeof bytes, 0) > 0) {
        }
    }
}

void WakeEvent_close(WakeEvent* event) {
    if (event->descriptor != CORE_NO_DESCRIPTOR) {
        closesocket(static_cast<SOCKET>(event->descriptor));
    }
    // The comparison keeps a socket held in both fields from being closed twice.
    if (event->signalEnd != CORE_NO_DESCRIPTOR && event->signalEnd != event->descriptor) {
        closesocket(static_cast<SOCKET>(event->signalEnd));
    }
    event->descriptor = event->signalEnd = CORE_NO_DESCRIPTOR;
}
