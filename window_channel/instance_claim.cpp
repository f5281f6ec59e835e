#include "window_channel/instance_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "window_channel/window_socket_protocol.h"

namespace {

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A listening stream socket at `path`, replacing what was there; -1 on failure.
int ListenAt(const std::string& path, std::string* error) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        *error = ErrnoText("cannot remove", path);
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ErrnoText("cannot create a socket for", path);
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The folder already keeps others out; the socket file says the same.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        *error = ErrnoText("cannot listen at", path);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

InstanceClaim::~InstanceClaim() {
    if (lockFd_ < 0) {
        return;
    }
    // Still ours while the lock is held: nobody else can have replaced it.
    unlink(socketPath_.c_str());
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
    close(lockFd_); // releases the lock
}

InstanceClaimResult InstanceClaim::Claim(const std::string& folder, std::string* error) {
    std::string lockPath = InstanceLockPath(folder);
    std::string socketPath = InstanceSocketPath(folder);
    if (lockPath.empty() || socketPath.empty()) {
        *error = folder.empty() ? "no private folder for the instance lock"
                                : "the socket path in " + folder + " is too long";
        return INSTANCE_UNAVAILABLE;
    }
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = ErrnoText("cannot open", lockPath);
        return INSTANCE_UNAVAILABLE;
    }
    // flock belongs to the open file: a copy that ends, however it ends, lets go.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool taken = errno == EWOULDBLOCK;
        if (!taken) {
            *error = ErrnoText("cannot lock", lockPath);
        }
        close(fd);
        return taken ? INSTANCE_TAKEN : INSTANCE_UNAVAILABLE;
    }
    int listenFd = ListenAt(socketPath, error);
    if (listenFd < 0) {
        close(fd);
        return INSTANCE_UNAVAILABLE;
    }
    lockFd_ = fd;
    listenFd_ = listenFd;
    socketPath_ = socketPath;
    return INSTANCE_CLAIMED;
}

int InstanceClaim::TakeListenSocket() {
    int fd = listenFd_;
    listenFd_ = -1;
    return fd;
}
