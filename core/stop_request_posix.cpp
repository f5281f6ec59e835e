// Stop requests on POSIX systems: the signals, a handler through sigaction,
// waiting through the thread signal mask and sigwait; SIGUSR1 wakes a wait.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "core/stop_request.h"

static_assert(sizeof(sigset_t) <= sizeof(StopMask), "a signal set fits a StopMask");

namespace {

// StopRequests_block fills this set and StopRequests_wait reads it without a lock, so the block
// call has to come first.
sigset_t g_waited;

void InterruptAndTerminate(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
}

} // namespace

void StopRequests_handle(StopHandler handler, int once) {
    struct sigaction action = {};
    action.sa_handler = handler != nullptr ? handler : SIG_DFL;
    // SA_RESETHAND works per signal: after a first SIGINT, SIGTERM still reaches the handler.
    action.sa_flags = handler != nullptr && once ? SA_RESETHAND : 0; // no SA_RESTART
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void StopRequests_hold(StopMask* saved) {
    sigset_t set, old;
    InterruptAndTerminate(&set);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    // sigset_t may be smaller than StopMask; zeroing first leaves no undefined bytes behind the
    // copied set.
    std::memset(saved, 0, sizeof *saved);
    std::memcpy(saved, &old, sizeof old);
}

void StopRequests_admit(StopMask* saved) {
    sigset_t set, old;
    InterruptAndTerminate(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, &old);
    std::memset(saved, 0, sizeof *saved);
    std::memcpy(saved, &old, sizeof old);
}

void StopRequests_release(const StopMask* saved) {
    sigset_t old;
    std::memcpy(&old, saved, sizeof old);
    // SIG_SETMASK replaces the whole mask, so nested holds must be released in reverse order.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void StopRequests_block(int hangup) {
    InterruptAndTerminate(&g_waited);
    if (hangup) {
        sigaddset(&g_waited, SIGHUP);
    }
    // The wake signal joins the set, so a single sigwait takes both requests and wakes.
    sigaddset(&g_waited, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &g_waited, nullptr);
}

int StopRequests_wait() {
    int received = 0;
    sigwait(&g_waited, &received);
    return received == SIGUSR1 ? 0 : received;
}

// Needs StopRequests_block first: where SIGUSR1 is not blocked, its default action ends the
// process.
void StopRequests_wake() { kill(getpid(), SIGUSR1); }
