#include "tools/kvtool/ui_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace {

// The event descriptors of the live loops (one per thread that runs one:
// kvtool update --all runs a loop per device), for Wake from a signal
// handler. A slot holds its descriptor + 1, so that the zero it starts with
// marks a free slot.
constexpr int kMaxLoops = 256;
std::atomic<int> g_loopEvents[kMaxLoops];
static_assert(std::atomic<int>::is_always_lock_free);

void Register(int fd) {
    for (std::atomic<int>& slot : g_loopEvents) {
        int free = 0;
        if (slot.compare_exchange_strong(free, fd + 1)) {
            return;
        }
    }
    // More loops than slots: this one is woken by its own posts only.
}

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

void Unregister(int fd) {
    for (std::atomic<int>& slot : g_loopEvents) {
        int mine = fd + 1;
        if (slot.compare_exchange_strong(mine, 0)) {
            return;
        }
    }
}

} // namespace

UiLoop::UiLoop() {
    m_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_event >= 0) {
        Register(m_event);
    }
}

UiLoop::~UiLoop() {
    if (m_event >= 0) {
        Unregister(m_event);
        close(m_event);
    }
}

void UiLoop::Wake() {
    for (std::atomic<int>& slot : g_loopEvents) {
        Signal(slot.load() - 1);
    }
}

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
