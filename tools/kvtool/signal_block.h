// Stop requests (Ctrl-C, SIGTERM) kept away from the threads kvtool starts,
// so that they reach the main thread, whose waits they interrupt.
#pragma once

#include "core/stop_request.h"

// While it lives, the calling thread holds the stop requests back, so that
// threads started meanwhile (update workers, the downloader's, kvtool's own
// device threads) take the hold with them (nothing on Windows, where no
// thread is interrupted).
class ThreadsWithoutSignals {
public:
    ThreadsWithoutSignals() { StopRequests_hold(&m_old); }
    ~ThreadsWithoutSignals() { StopRequests_release(&m_old); }
    ThreadsWithoutSignals(const ThreadsWithoutSignals&) = delete;
    ThreadsWithoutSignals& operator=(const ThreadsWithoutSignals&) = delete;

private:
    StopMask m_old;
};
