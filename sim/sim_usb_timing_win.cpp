// USB timing, the Windows part: the reports count as arriving when they are
// read (the loopback stream carries no arrival stamps), and the device
// thread sleeps on its wake event to the millisecond.
#include "core/descriptor_wait.h"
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
        // Rounded up: never woken before the frame begins.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        CoreWaitItem item = {device->wake.descriptor, CORE_WAIT_IN, 0};
        if (CoreWait(&item, 1, static_cast<int>(ms)) != 0) {
            return 0;
        }
    }
}

void SimBusWatchArrivals(SimDevice*, CoreDescriptor) {}

int32_t SimBusReceive(SimDevice*, CoreDescriptor fd, uint8_t* report, uint32_t size,
                      Clock::time_point* arrival) {
    *arrival = Clock::now();
    return PacketSocket_receive(fd, report, size);
}
