// Backend of "sim:" paths: the simulated device's socket (core/packet_socket.h),
// one packet per report. Packets stay whole, so a short packet from the
// device arrives as a short report, as on a real link.
#include <cerrno>

#include "common_z85/hid_link_backend.h"
#include "common_z85/kv_protocol.h"
#include "core/packet_socket.h"

namespace {

// Waits until the link's socket is ready for `events`, the time-out passes
// or the link is cancelled; signals do not shorten the wait. 1 when ready (or
// in error/hang-up, which the transfer then reports), 0 on time-out, cancel
// or failure.
int WaitReady(const HidLink* link, int16_t events, uint32_t timeoutMs) {
    const uint32_t deadline =
        HidLink_nowMs() + (timeoutMs > INT32_MAX / 2 ? INT32_MAX / 2 : timeoutMs);
    for (;;) {
        const uint32_t slice = HidLink_nextSlice(link, deadline);
        if (slice == 0) {
            return 0;
        }
        CoreWaitItem item = {link->fd, events, 0};
        int rc = CoreWait(&item, 1, static_cast<int>(slice));
        if (rc > 0) {
            return 1;
        }
        if (rc < 0 && errno != EINTR) {
            return 0;
        }
    }
}

// Both transfers try at once and wait only when the socket is not ready: in a
// data phase the next report is usually there already.
int SimRead(HidLink* link, uint8_t* report, int32_t* count, uint32_t timeoutMs) {
    int32_t n = PacketSocket_receive(link->fd, report, REPORT_SIZE);
    if (n == 0) {
        if (timeoutMs == 0 || !WaitReady(link, CORE_WAIT_IN, timeoutMs)) {
            return 0;
        }
        n = PacketSocket_receive(link->fd, report, REPORT_SIZE);
    }
    // -1 is also the peer closing its end (the simulated device was unplugged).
    if (n <= 0) {
        return 0;
    }
    *count = n;
    return 1;
}

int SimWrite(HidLink* link, const uint8_t* report, int32_t* count, uint32_t timeoutMs) {
    int32_t n = PacketSocket_send(link->fd, report, REPORT_SIZE);
    if (n == 0) {
        if (!WaitReady(link, CORE_WAIT_OUT, timeoutMs)) {
            return 0;
        }
        n = PacketSocket_send(link->fd, report, REPORT_SIZE);
    }
    if (n != REPORT_SIZE) {
        return 0;
    }
    *count = REPORT_SIZE;
    return 1;
}

// Hands as many of the reports as there is room for to the system in one
// call; each stays one packet.
int SimWriteMany(HidLink* link, const uint8_t* reports, int32_t count, int32_t* written,
                 uint32_t timeoutMs) {
    int32_t done = 0;
    while (done < count) {
        int32_t n = PacketSocket_sendMany(link->fd, reports + done * REPORT_SIZE, REPORT_SIZE,
                                          count - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 || !WaitReady(link, CORE_WAIT_OUT, timeoutMs)) {
            break;
        }
    }
    *written = done;
    return done == count ? 1 : 0;
}

void SimClose(HidLink* link) {
    PacketSocket_close(link->fd);
    link->fd = CORE_NO_DESCRIPTOR;
}

const HidLinkOps kSimOps = {"sim", SimRead, SimWrite, SimWriteMany, SimClose};

} // namespace

int HidLink_openSim(HidLink* link, const char* socketPath) {
    CoreDescriptor fd = PacketSocket_connect(socketPath);
    if (fd == CORE_NO_DESCRIPTOR) {
        return 0;
    }
    link->ops = &kSimOps;
    link->fd = fd;
    return 1;
}
