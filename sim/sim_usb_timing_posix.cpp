// USB timing, the POSIX part: the kernel stamps each datagram's arrival, and
// the device thread sleeps to the nanosecond on its wake event.
#include <sys/socket.h>

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "core/packet_socket.h"
#include "sim/sim_internal.h"

using Clock = std::chrono::steady_clock;

int SimBusSleepUntil(SimDevice* device, Clock::time_point deadline) {
    for (;;) {
        if (device->stopping.load(std::memory_order_relaxed)) {
            return 0;
        }
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return 1;
        }
        int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        struct timespec wait = {static_cast<time_t>(ns / 1000000000),
                                static_cast<long>(ns % 1000000000)};
        struct pollfd p = {static_cast<int>(device->wake.descriptor), POLLIN, 0};
        int rc = ppoll(&p, 1, &wait, nullptr);
        if (rc > 0) {
            return 0;
        }
        if (rc < 0 && errno != EINTR) {
            return 0;
        }
    }
}

void SimBusWatchArrivals(SimDevice* device, CoreDescriptor fd) {
    if (device->bus.on) {
        int one = 1;
        // Without the stamps the reports count as arriving when they are read.
        (void)setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    }
}

int32_t SimBusReceive(SimDevice* device, CoreDescriptor fd, uint8_t* report, uint32_t size,
                      Clock::time_point* arrival) {
    if (!device->bus.on) {
        *arrival = Clock::now();
        return PacketSocket_receive(fd, report, size);
    }
    struct iovec piece = {report, size};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
    struct msghdr message;
    ssize_t n;
    do {
        std::memset(&message, 0, sizeof message);
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        n = recvmsg(static_cast<int>(fd), &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // The stamp is on the real-time clock: carried over to the steady one
    // by how long ago it was.
    const Clock::time_point now = Clock::now();
    *arrival = now;
    if (n <= 0) {
        // 0 is the peer closing its end (the simulated device was unplugged).
        return n < 0 && errno == EAGAIN ? 0 : -1;
    }
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            struct timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            struct timespec real;
            clock_gettime(CLOCK_REALTIME, &real);
            int64_t ago = (static_cast<int64_t>(real.tv_sec) - stamp.tv_sec) * 1000000000 +
                          (real.tv_nsec - stamp.tv_nsec);
            if (ago > 0) {
                *arrival = now - std::chrono::nanoseconds(ago);
            }
        }
    }
    return static_cast<int32_t>(n);
}
