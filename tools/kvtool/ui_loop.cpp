#include "tools/kvtool/ui_loop.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace {

// The events of the live loops (one per thread that runs one: kvtool update
// --all runs a loop per device), for Wake from a signal handler (on Windows
// from the console handler's thread). A free slot holds null.
constexpr int kMaxLoops = 256;
std::atomic<const WakeEvent*> g_loopEvents[kMaxLoops];
static_assert(std::atomic<const WakeEvent*>::is_always_lock_free);

void Register(const WakeEvent* event) {
    for (std::atomic<const WakeEvent*>& slot : g_loopEvents) {
        const WakeEvent* free = nullptr;
        if (slot.compare_exchange_strong(free, event)) {
            return;
        }
    }
    // More loops than slots: this one is woken by its own posts only.
}

void Unregister(const WakeEvent* event) {
    for (std::atomic<const WakeEvent*>& slot : g_loopEvents) {
        const WakeEvent* mine = event;
        if (slot.compare_exchange_strong(mine, nullptr)) {
            return;
        }
    }
}

} // namespace

UiLoop::UiLoop() {
    if (WakeEvent_open(&m_event)) {
        Register(&m_event);
    }
}

UiLoop::~UiLoop() {
    Unregister(&m_event);
    WakeEvent_close(&m_event);
}

void UiLoop::Wake() {
    for (std::atomic<const WakeEvent*>& slot : g_loopEvents) {
        const WakeEvent* event = slot.load();
        if (event != nullptr) {
            WakeEvent_signal(event);
        }
    }
}

void UiLoop::Post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(std::move(call));
    }
    WakeEvent_signal(&m_event);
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
        WakeEvent_drain(&m_event);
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
        CoreWaitItem item = {m_event.descriptor, CORE_WAIT_IN, 0};
        if (CoreWait(&item, 1, timeout) < 0 && errno != EINTR) {
            return done();
        }
    }
}
