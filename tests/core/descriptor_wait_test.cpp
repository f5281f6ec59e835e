// The wake event and the wait on descriptors, the same on every platform.
#include "core/descriptor_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Waits on the event alone and returns the number of ready items: 1 once it is signalled, 0 on
// timeout. A timeout of 0 only polls.
int WaitFor(const WakeEvent& event, int timeoutMs) {
    CoreWaitItem item = {event.descriptor, CORE_WAIT_IN, 0};
    return CoreWait(&item, 1, timeoutMs);
}

TEST(DescriptorWait, AWakeEventIsReadableFromSignalToDrain) {
    WakeEvent event;
    ASSERT_EQ(WakeEvent_open(&event), 1);
    EXPECT_EQ(WaitFor(event, 0), 0);
    // Signals do not add up: one drain below clears both.
    WakeEvent_signal(&event);
    WakeEvent_signal(&event);
    EXPECT_EQ(WaitFor(event, 1000), 1);
    WakeEvent_drain(&event);
    EXPECT_EQ(WaitFor(event, 50), 0);
    // Closing resets the descriptor, and that marker is what lets the second close and the late
    // signal do nothing.
    WakeEvent_close(&event);
    EXPECT_EQ(event.descriptor, CORE_NO_DESCRIPTOR);
    WakeEvent_close(&event);
    WakeEvent_signal(&event); // closed: nothing
}

TEST(DescriptorWait, AnotherThreadWakesAWaitWithoutLimit) {
    WakeEvent event;
    ASSERT_EQ(WakeEvent_open(&event), 1);
    std::thread waker([&event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WakeEvent_signal(&event);
    });
    // The first slot holds no descriptor. It must be passed over, with its revents left at 0 and
    // not counted in the result.
    CoreWaitItem items[2] = {{CORE_NO_DESCRIPTOR, CORE_WAIT_IN, 0},
                             {event.descriptor, CORE_WAIT_IN, 0}};
    // With -1 there is no timeout, so only the other thread's signal can end this wait.
    EXPECT_EQ(CoreWait(items, 2, -1), 1);
    EXPECT_EQ(items[0].revents, 0);
    EXPECT_NE(items[1].revents & CORE_WAIT_IN, 0);
    waker.join();
    WakeEvent_close(&event);
}

TEST(DescriptorWait, NothingToWaitOnTimesOut) {
    CoreWaitItem item = {CORE_NO_DESCRIPTOR, CORE_WAIT_IN, 0};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CoreWait(&item, 1, 30), 0);
    // The bound is 5 ms below the requested 30, which leaves room for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

} // namespace
