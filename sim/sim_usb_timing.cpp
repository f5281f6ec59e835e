// USB timing of the simulated device: the frames of a full-speed HID
// interrupt endpoint (see SimUsbTiming in sim_device.h).
//
// A frame is the interval [epoch + k * frameNs, epoch + (k + 1) * frameNs).
// Each report is given the frame it moves in, and the device thread sleeps
// until that frame begins before it handles or sends the report. The frames
// are worked out from when the reports arrived (the kernel's time stamp on
// each datagram), not from when the thread got round to them: a thread that
// wakes late catches up on frames that have passed instead of shifting every
// later report.
#include <sys/socket.h>

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "sim/sim_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t FrameOf(const SimBus& bus, Clock::time_point t) {
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - bus.epoch).count();
    return ns < 0 ? 0 : ns / bus.frameNs;
}

Clock::time_point FrameStart(const SimBus& bus, int64_t frame) {
    return bus.epoch + std::chrono::nanoseconds(frame * bus.frameNs);
}

// Sleeps until `deadline` unless the device stops first (then 0).
int SleepUntil(SimDevice* device, Clock::time_point deadline) {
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
        struct pollfd p = {device->wakeFd, POLLIN, 0};
        int rc = ppoll(&p, 1, &wait, nullptr);
        if (rc > 0) {
            return 0;
        }
        if (rc < 0 && errno != EINTR) {
            return 0;
        }
    }
}

} // namespace

void SimBusStart(SimBus* bus, const SimUsbTiming* timing) {
    *bus = SimBus{};
    bus->on = timing != nullptr && timing->enabled != 0;
    bus->frameNs = bus->on ? static_cast<int64_t>(timing->frameUs) * 1000 : 1;
    bus->perFrame = bus->on ? timing->reportsPerFrame : 1;
    bus->replyFrames = bus->on ? timing->replyFrames : 0;
    bus->epoch = Clock::now();
    bus->inFrame = -1;
    bus->outFrame = -1;
}

int SimBusValid(const SimUsbTiming* timing) {
    if (timing->enabled == 0) {
        return 1;
    }
    return timing->frameUs >= 1 && timing->frameUs <= SIM_USB_MAX_FRAME_US &&
           timing->reportsPerFrame >= 1 &&
           timing->reportsPerFrame <= SIM_USB_MAX_REPORTS_PER_FRAME &&
           timing->replyFrames <= SIM_USB_MAX_REPLY_FRAMES;
}

void SimBusWatchArrivals(SimDevice* device, int fd) {
    if (device->bus.on) {
        int one = 1;
        // Without the stamps the reports count as arriving when they are read.
        (void)setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    }
}

ssize_t SimBusReceive(SimDevice* device, int fd, uint8_t* report, size_t size,
                      Clock::time_point* arrival) {
    if (!device->bus.on) {
        *arrival = Clock::now();
        return recv(fd, report, size, MSG_DONTWAIT);
    }
    struct iovec piece = {report, size};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
    struct msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
    // The stamp is on the real-time clock: carried over to the steady one
    // by how long ago it was.
    const Clock::time_point now = Clock::now();
    *arrival = now;
    if (n <= 0) {
        return n;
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
    return n;
}

int SimBusTakeFromHost(SimDevice* device, Clock::time_point arrival) {
    SimBus& bus = device->bus;
    if (!bus.on) {
        return 1;
    }
    // The host controller sends it in the frame after the one it was given in.
    int64_t frame = FrameOf(bus, arrival) + 1;
    if (frame <= bus.inFrame) {
        frame = bus.inUsed < bus.perFrame ? bus.inFrame : bus.inFrame + 1;
    }
    bus.inUsed = frame == bus.inFrame ? bus.inUsed + 1 : 1;
    bus.inFrame = frame;
    bus.answerFrame = frame + bus.replyFrames;
    return SleepUntil(device, FrameStart(bus, frame));
}

int SimBusWaitToHost(SimDevice* device) {
    SimBus& bus = device->bus;
    if (!bus.on) {
        return 1;
    }
    int64_t frame = bus.answerFrame > bus.outFrame ? bus.answerFrame : bus.outFrame;
    if (frame == bus.outFrame && bus.outUsed >= bus.perFrame) {
        ++frame;
    }
    bus.outUsed = frame == bus.outFrame ? bus.outUsed + 1 : 1;
    bus.outFrame = frame;
    return SleepUntil(device, FrameStart(bus, frame));
}

void SimBusAnswerLate(SimDevice* device) {
    SimBus& bus = device->bus;
    if (bus.on) {
        int64_t next = FrameOf(bus, Clock::now()) + 1;
        bus.answerFrame = next > bus.answerFrame ? next : bus.answerFrame;
    }
}

uint32_t SimBusFrame(const SimDevice* device, uint8_t direction) {
    const SimBus& bus = device->bus;
    if (!bus.on) {
        return 0;
    }
    int64_t frame = direction == SIM_FROM_HOST ? bus.inFrame : bus.outFrame;
    return frame < 0 ? 0 : static_cast<uint32_t>(frame);
}
