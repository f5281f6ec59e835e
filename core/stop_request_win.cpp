// Stop requests on Windows: the console's control events. The system runs
// the control handler on a thread of its own; the handler runs the
// program's, or hands the request to the thread that waits.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "core/stop_request.h"

namespace {

std::atomic<StopHandler> g_handler{nullptr};
std::atomic<int> g_once{0};
std::atomic<int> g_waiting{0};
std::atomic<int> g_received{0};
HANDLE g_request = nullptr; // auto-reset: set when a request or a wake comes

int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGBREAK;
    default:
        return SIGTERM;
    }
}

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    const int signal = SignalOf(event);
    if (g_waiting.load()) {
        g_received.store(signal);
        SetEvent(g_request);
    } else {
        StopHandler handler = g_handler.load();
        if (handler == nullptr) {
            return FALSE; // the default: the program ends
        }
        if (g_once.load()) {
            g_handler.store(nullptr);
        }
        handler(signal);
    }
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the program when this returns: give it the time
        // to stop cleanly.
        Sleep(4000);
    }
    return TRUE;
}

void Install() {
    static std::atomic<int> installed{0};
    if (installed.exchange(1) == 0) {
        g_request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnControl, TRUE);
    }
}

} // namespace

void StopRequests_handle(StopHandler handler, int once) {
    Install();
    g_once.store(once ? 1 : 0);
    g_handler.store(handler);
}

void StopRequests_hold(StopMask* saved) { std::memset(saved, 0, sizeof *saved); }

void StopRequests_admit(StopMask* saved) { std::memset(saved, 0, sizeof *saved); }

void StopRequests_release(const StopMask*) {}

void StopRequests_block(int) {
    Install();
    g_waiting.store(1);
}

int StopRequests_wait() {
    WaitForSingleObject(g_request, INFINITE);
    return g_received.exchange(0);
}

void StopRequests_wake() {
    Install();
    g_received.store(0);
    SetEvent(g_request);
}
