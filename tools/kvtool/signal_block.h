// SIGINT and SIGTERM kept away from the threads kvtool starts, so that they
// reach the main thread, whose waits they interrupt.
#pragma once

#include <pthread.h>
#include <signal.h>

// While it lives, the calling thread blocks SIGINT and SIGTERM, so that
// threads started meanwhile (update workers, the downloader's, kvtool's own
// device threads) inherit the block.
class ThreadsWithoutSignals {
public:
    ThreadsWithoutSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~ThreadsWithoutSignals() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    ThreadsWithoutSignals(const ThreadsWithoutSignals&) = delete;
    ThreadsWithoutSignals& operator=(const ThreadsWithoutSignals&) = delete;

private:
    sigset_t m_old;
};
