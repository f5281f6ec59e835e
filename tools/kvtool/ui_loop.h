// kvtool's user-interface thread: the main thread runs the calls that other
// threads post to it (the update session's dispatcher). It sleeps on an event
// descriptor until a call is posted, the work it waits for ends, its deadline
// passes or a signal arrives; nothing is polled at a fixed interval.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "session/ui_dispatcher.h"

class UiLoop : public UiDispatcher {
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread becomes the loop's thread.
    UiLoop();
    ~UiLoop();
    UiLoop(const UiLoop&) = delete;
    UiLoop& operator=(const UiLoop&) = delete;

    // Any thread: queues `call` and wakes the loop.
    void Post(std::function<void()> call) override;

    // Loop thread: runs the queued calls until `done()` holds (asked before
    // every wait and after every call). True when it holds; false when
    // `deadline` passed first.
    bool RunUntil(const std::function<bool()>& done,
                  Clock::time_point deadline = Clock::time_point::max());
    // Loop thread: runs what is queued now, without waiting.
    void RunPending();

    // Wakes every live loop so that each asks its `done()` again.
    // Async-signal-safe (a signal handler calls it after setting its flag);
    // any thread.
    static void Wake();

private:
    bool RunOne();

    int m_event = -1;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_calls;
};
