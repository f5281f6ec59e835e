// The claim of the first tool copy of a user: the instance lock, and the
// listening window socket that goes with it (app/window_socket_protocol.h).
// No Qt here: a second copy finds out before it opens any window.
#pragma once

#include <string>

enum InstanceClaimResult : int {
    INSTANCE_CLAIMED = 0,     // this copy runs: the lock is held and the socket listens
    INSTANCE_TAKEN = 1,       // another copy holds the lock
    INSTANCE_UNAVAILABLE = 2, // no lock can be had here (folder, path, file); see the error text
};

class InstanceClaim {
public:
    InstanceClaim() = default;
    // Removes the socket file, closes a listening socket not taken, then releases the lock.
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // Tries to take the lock in `folder` (with its trailing '/', see
    // InstanceFolder). Once it is held, whatever is left at the socket path
    // (a socket of a copy that crashed) is replaced by a new listening socket
    // that only this user may use; connections wait in its queue until the
    // owner of TakeListenSocket accepts them. Never blocks. On
    // INSTANCE_UNAVAILABLE `*error` says why. After INSTANCE_TAKEN it may be
    // tried again (the other copy may have ended); not once claimed.
    InstanceClaimResult Claim(const std::string& folder, std::string* error);

    // The listening socket (close-on-exec, blocking), handed over to the
    // caller, who closes it before this object goes; -1 when none.
    int TakeListenSocket();

    bool held() const { return lockFd_ >= 0; }
    const std::string& socketPath() const { return socketPath_; }

private:
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::string socketPath_;
};
