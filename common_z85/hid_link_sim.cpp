// Backend of "sim:" paths: a Unix SOCK_SEQPACKET socket to a simulated device,
// one datagram per report. Datagram boundaries keep reports whole, so a short
// datagram from the device arrives as a short report, as on a real link.
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common_z85/hid_link_backend.h"
#include "common_z85/kv_protocol.h"

namespace {

// Waits until the link's socket is ready for `events`, the time-out passes
// or the link is cancelled; signals do not shorten the wait. 1 when ready (or
// in error/hang-up, which the transfer then reports), 0 on time-out, cancel
// or failure.
int WaitReady(const HidLink* link, short events, uint32_t timeoutMs) {
    const uint32_t deadline =
        HidLink_nowMs() + (timeoutMs > INT32_MAX / 2 ? INT32_MAX / 2 : timeoutMs);
    for (;;) {
        const uint32_t slice = HidLink_nextSlice(link, deadline);
        if (slice == 0) {
            return 0;
        }
        struct pollfd p = {link->fd, events, 0};
        int rc = poll(&p, 1, static_cast<int>(slice));
        if (rc > 0) {
            return 1;
        }
        if (rc < 0 && errno != EINTR) {
            return 0;
        }
    }
}

// Receives one datagram without blocking; -1 with errno EAGAIN when none waits.
ssize_t ReceiveNow(int fd, uint8_t* report) {
    ssize_t n;
    do {
        n = recv(fd, report, REPORT_SIZE, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SendNow(int fd, const uint8_t* report) {
    ssize_t n;
    do {
        n = send(fd, report, REPORT_SIZE, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Both transfers try at once and wait only when the socket is not ready: in a
// data phase the next report is usually there already.
int SimRead(HidLink* link, uint8_t* report, int32_t* count, uint32_t timeoutMs) {
    ssize_t n = ReceiveNow(link->fd, report);
    if (n < 0 && errno == EAGAIN) {
        if (!WaitReady(link, POLLIN, timeoutMs)) {
            return 0;
        }
        n = ReceiveNow(link->fd, report);
    }
    // 0 is the peer closing its end (the simulated device was unplugged).
    if (n <= 0) {
        return 0;
    }
    *count = static_cast<int32_t>(n);
    return 1;
}

int SimWrite(HidLink* link, const uint8_t* report, int32_t* count, uint32_t timeoutMs) {
    ssize_t n = SendNow(link->fd, report);
    if (n < 0 && errno == EAGAIN) {
        if (!WaitReady(link, POLLOUT, timeoutMs)) {
            return 0;
        }
        n = SendNow(link->fd, report);
    }
    if (n != REPORT_SIZE) {
        return 0;
    }
    *count = REPORT_SIZE;
    return 1;
}

// Hands as many of the reports as there is room for to the kernel in one
// call; each stays one datagram.
int SimWriteMany(HidLink* link, const uint8_t* reports, int32_t count, int32_t* written,
                 uint32_t timeoutMs) {
    enum { kMaxBatch = 64 };
    struct mmsghdr messages[kMaxBatch];
    struct iovec pieces[kMaxBatch];
    int32_t done = 0;
    while (done < count) {
        int32_t batch = count - done < kMaxBatch ? count - done : kMaxBatch;
        for (int32_t i = 0; i < batch; ++i) {
            pieces[i].iov_base = const_cast<uint8_t*>(reports + (done + i) * REPORT_SIZE);
            pieces[i].iov_len = REPORT_SIZE;
            std::memset(&messages[i], 0, sizeof messages[i]);
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int n =
            sendmmsg(link->fd, messages, static_cast<unsigned>(batch), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                if (messages[i].msg_len != REPORT_SIZE) {
                    *written = done + i;
                    return 0;
                }
            }
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!WaitReady(link, POLLOUT, timeoutMs)) {
                break;
            }
        } else {
            break;
        }
    }
    *written = done;
    return done == count ? 1 : 0;
}

void SimClose(HidLink* link) {
    if (link->fd >= 0) {
        close(link->fd);
        link->fd = -1;
    }
}

const HidLinkOps kSimOps = {"sim", SimRead, SimWrite, SimWriteMany, SimClose};

} // namespace

int HidLink_openSim(HidLink* link, const char* socketPath) {
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    size_t length = std::strlen(socketPath);
    if (length == 0 || length >= sizeof(address.sun_path)) {
        return 0;
    }
    std::memcpy(address.sun_path, socketPath, length);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return 0;
    }
    link->ops = &kSimOps;
    link->fd = fd;
    return 1;
}
