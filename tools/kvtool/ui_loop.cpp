#include "tools/kvtool/ui_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace {

// The event descriptor of the live loop, for Wake from a signal handler.
std::atomic<int> g_loopEvent{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void Signal(int fd) {
    if (fd >= 0) {
        const uint64_t one = 1;
        // Only fails when the counter is full, and then the loop wakes anyway.
        ssize_t written = write(fd, &one, sizeof one);
        (void)written;
    }
}

void Drain(int fd) {
    uint64_t count = 0;
    ssize_t got = read(fd, &count, sizeof count);
    (void)got;
}

} // namespace

UiLoop::UiLoop() {
    m_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_loopEvent.store(m_event);
}

UiLoop::~UiLoop() {
    g_loopEvent.store(-1);
    if (m_event >= 0) {
        close(m_event);
    }
}

void UiLoop::Wake() { Signal(g_loopEvent.load()); }

void UiLoop::Post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(std::move(call));
    }
    Signal(m_event);
}

bool UiLoop::RunOne() {
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_calls.empty()) {
            return false;
        }
        call = std::move(m_calls.front());
        m_calls.pop_front();
    }
    call();
    return true;
}

void UiLoop::RunPending() {
    while (RunOne()) {
    }
}

bool UiLoop::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    for (;;) {
        // The counter is drained before the queue is looked at, so a call
        // posted after the look always leaves the descriptor readable.
        Drain(m_event);
        while (!done()) {
            if (!RunOne()) {
                break;
            }
        }
        if (done()) {
            return true;
        }
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            timeout = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count()) + 1;
        }
        struct pollfd p = {m_event, POLLIN, 0};
        if (poll(&p, 1, timeout) < 0 && errno != EINTR) {
            return done();
        }
    }
}
