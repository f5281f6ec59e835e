// The simulated device's socket. It is bound and listening under a private
// name first and then linked to the public path, so that the path appears
// only once a host can connect (a watcher sees the device plug in complete),
// and so that a live device at the same path is never replaced. The private
// name is hidden (it starts with '.'), so that nobody who lists the folder
// takes it for a device.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/sim_internal.h"

namespace {

std::atomic<uint32_t> g_publishCounter{0};

int FillAddress(struct sockaddr_un* address, const char* path) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof(address->sun_path)) {
        return 0;
    }
    std::memcpy(address->sun_path, path, length);
    return 1;
}

// What is at `path`: 0 nothing (or a stale socket, now removed), else an error.
int32_t ClearPath(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        return errno == ENOENT ? SIM_OK : SIM_ERROR_PATH;
    }
    if (!S_ISSOCK(st.st_mode)) {
        return SIM_ERROR_PATH; // somebody's file: leave it alone
    }
    struct sockaddr_un address;
    FillAddress(&address, path);
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return SIM_ERROR_SOCKET;
    }
    int rc = connect(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    int err = errno;
    close(probe);
    if (rc == 0) {
        return SIM_ERROR_IN_USE;
    }
    if (err != ECONNREFUSED) {
        return SIM_ERROR_PATH;
    }
    // Nobody listens: the socket of a device that was not stopped cleanly.
    return unlink(path) == 0 || errno == ENOENT ? SIM_OK : SIM_ERROR_PATH;
}

// Publishes the socket; the caller holds the lock.
int32_t Publish(SimDevice* device) {
    const char* path = device->socketPath;
    struct sockaddr_un address;
    if (!FillAddress(&address, path)) {
        return SIM_ERROR_PATH;
    }
    int32_t cleared = ClearPath(path);
    if (cleared != SIM_OK) {
        return cleared;
    }

    const char* slash = std::strrchr(path, '/');
    int folderLength = slash != nullptr ? static_cast<int>(slash - path + 1) : 0;
    char privateName[SIM_SOCKET_PATH_SIZE];
    int n = std::snprintf(privateName, sizeof(privateName), "%.*s.%s.%d.%u", folderLength, path,
                          path + folderLength, static_cast<int>(getpid()),
                          g_publishCounter.fetch_add(1));
    int viaPrivate = n > 0 && static_cast<size_t>(n) < sizeof(privateName);
    const char* bindName = viaPrivate ? privateName : path;

    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return SIM_ERROR_SOCKET;
    }
    struct sockaddr_un bindAddress;
    FillAddress(&bindAddress, bindName);
    if (viaPrivate) {
        unlink(privateName);
    }
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&bindAddress), sizeof(bindAddress)) != 0) {
        int err = errno;
        close(fd);
        return err == EADDRINUSE ? SIM_ERROR_IN_USE : SIM_ERROR_SOCKET;
    }
    if (listen(fd, SIM_MAX_CONNECTIONS) != 0) {
        close(fd);
        unlink(bindName);
        return SIM_ERROR_SOCKET;
    }
    if (viaPrivate) {
        // link() fails when the path was taken meanwhile: never clobber it.
        int linked = link(privateName, path);
        int err = errno;
        unlink(privateName);
        if (linked != 0) {
            close(fd);
            return err == EEXIST ? SIM_ERROR_IN_USE : SIM_ERROR_SOCKET;
        }
    }
    struct stat st;
    if (lstat(path, &st) == 0) {
        device->socketDev = st.st_dev;
        device->socketIno = st.st_ino;
    }
    device->listenFd = fd;
    return SIM_OK;
}

} // namespace

int32_t SimSocketPublish(SimDevice* device) {
    std::lock_guard<std::mutex> guard(device->lock);
    return Publish(device);
}

void SimSocketUnpublish(SimDevice* device) {
    std::lock_guard<std::mutex> guard(device->lock);
    if (device->listenFd < 0) {
        return;
    }
    // Remove the name only while it is still ours.
    struct stat st;
    if (lstat(device->socketPath, &st) == 0 && st.st_dev == device->socketDev &&
        st.st_ino == device->socketIno) {
        unlink(device->socketPath);
    }
}
