// Bounded polling for the thread tests: never hangs, never asserts speed.
#pragma once

#include <chrono>
#include <thread>

// Polls `done` every 2 ms until it returns true (true) or `limitMs` passed (false).
template <typename Done> bool WaitUntil(Done done, int limitMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
