// The simulated device's socket on POSIX systems: a Unix SOCK_SEQPACKET
// socket at the path. Datagram boundaries keep packets whole, so a short
// packet arrives short, as a short report does on a real link.
//
// An endpoint is bound and listening under a private name first and then
// linked to the public path, so that the path appears only once a host can
// connect (a watcher sees the device plug in complete), and so that a live
// endpoint at the same path is never replaced. The private name is hidden
// (it starts with '.'), so that nobody who lists the folder takes it for a
// device.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/packet_socket.h"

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

int NewSocket() { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0); }

// What is at `path`: OK when nothing (or a dead endpoint, now removed).
int32_t ClearPath(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        return errno == ENOENT ? PACKET_SOCKET_OK : PACKET_SOCKET_BAD_PATH;
    }
    if (!S_ISSOCK(st.st_mode)) {
        return PACKET_SOCKET_BAD_PATH; // somebody's file: leave it alone
    }
    struct sockaddr_un address;
    FillAddress(&address, path);
    int probe = NewSocket();
    if (probe < 0) {
        return PACKET_SOCKET_FAILED;
    }
    int rc = connect(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    int err = errno;
    close(probe);
    if (rc == 0) {
        return PACKET_SOCKET_IN_USE;
    }
    if (err != ECONNREFUSED) {
        return PACKET_SOCKET_BAD_PATH;
    }
    // Nobody listens: the endpoint of a process that did not stop cleanly.
    return unlink(path) == 0 || errno == ENOENT ? PACKET_SOCKET_OK : PACKET_SOCKET_BAD_PATH;
}

} // namespace

int32_t PacketSocket_listen(const char* path, int backlog, CoreDescriptor* listener,
                            PacketEndpointId* id) {
    *listener = CORE_NO_DESCRIPTOR;
    *id = PacketEndpointId{0, 0};
    struct sockaddr_un address;
    if (path == nullptr || !FillAddress(&address, path)) {
        return PACKET_SOCKET_BAD_PATH;
    }
    int32_t cleared = ClearPath(path);
    if (cleared != PACKET_SOCKET_OK) {
        return cleared;
    }

    const char* slash = std::strrchr(path, '/');
    int folderLength = slash != nullptr ? static_cast<int>(slash - path + 1) : 0;
    char privateName[sizeof address.sun_path];
    int n = std::snprintf(privateName, sizeof(privateName), "%.*s.%s.%d.%u", folderLength, path,
                          path + folderLength, static_cast<int>(getpid()),
                          g_publishCounter.fetch_add(1));
    int viaPrivate = n > 0 && static_cast<size_t>(n) < sizeof(privateName);
    const char* bindName = viaPrivate ? privateName : path;

    int fd = NewSocket();
    if (fd < 0) {
        return PACKET_SOCKET_FAILED;
    }
    struct sockaddr_un bindAddress;
    FillAddress(&bindAddress, bindName);
    if (viaPrivate) {
        unlink(privateName);
    }
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&bindAddress), sizeof(bindAddress)) != 0) {
        int err = errno;
        close(fd);
        return err == EADDRINUSE ? PACKET_SOCKET_IN_USE : PACKET_SOCKET_FAILED;
    }
    if (listen(fd, backlog) != 0) {
        close(fd);
        unlink(bindName);
        return PACKET_SOCKET_FAILED;
    }
    if (viaPrivate) {
        // link() fails when the path was taken meanwhile: never clobber it.
        int linked = link(privateName, path);
        int err = errno;
        unlink(privateName);
        if (linked != 0) {
            close(fd);
            return err == EEXIST ? PACKET_SOCKET_IN_USE : PACKET_SOCKET_FAILED;
        }
    }
    struct stat st;
    if (lstat(path, &st) == 0) {
        *id = PacketEndpointId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    *listener = fd;
    return PACKET_SOCKET_OK;
}

void PacketSocket_unpublish(const char* path, const PacketEndpointId* id) {
    struct stat st;
    if (path != nullptr && lstat(path, &st) == 0 && static_cast<uint64_t>(st.st_dev) == id->first &&
        static_cast<uint64_t>(st.st_ino) == id->second) {
        unlink(path);
    }
}

CoreDescriptor PacketSocket_accept(CoreDescriptor listener) {
    int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? fd : CORE_NO_DESCRIPTOR;
}

CoreDescriptor PacketSocket_connect(const char* path) {
    struct sockaddr_un address;
    if (path == nullptr || !FillAddress(&address, path)) {
        return CORE_NO_DESCRIPTOR;
    }
    int fd = NewSocket();
    if (fd < 0) {
        return CORE_NO_DESCRIPTOR;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return CORE_NO_DESCRIPTOR;
    }
    return fd;
}

int PacketSocket_pathFits(const char* path) {
    return path != nullptr && *path != '\0' && std::strlen(path) < sizeof(sockaddr_un::sun_path);
}

int PacketSocket_isEndpoint(const char* path) {
    struct stat st;
    return path != nullptr && std::strlen(path) < sizeof(sockaddr_un::sun_path) &&
           lstat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

int32_t PacketSocket_send(CoreDescriptor s, const uint8_t* packet, uint32_t length) {
    for (;;) {
        ssize_t n = send(static_cast<int>(s), packet, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return n == static_cast<ssize_t>(length) ? static_cast<int32_t>(n) : -1;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN ? 0 : -1;
    }
}

// Hands as many of the packets as there is room for to the kernel in one
// call; each stays one datagram.
int32_t PacketSocket_sendMany(CoreDescriptor s, const uint8_t* packets, uint32_t size,
                              int32_t count) {
    enum { kMaxBatch = 64 };
    struct mmsghdr messages[kMaxBatch];
    struct iovec pieces[kMaxBatch];
    int32_t batch = count < kMaxBatch ? count : kMaxBatch;
    for (int32_t i = 0; i < batch; ++i) {
        pieces[i].iov_base = const_cast<uint8_t*>(packets + i * size);
        pieces[i].iov_len = size;
        std::memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        int n = sendmmsg(static_cast<int>(s), messages, static_cast<unsigned>(batch),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            for (int i = 0; i < n; ++i) {
                if (messages[i].msg_len != size) {
                    return -1;
                }
            }
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN ? 0 : -1;
    }
}

int32_t PacketSocket_receive(CoreDescriptor s, uint8_t* buffer, uint32_t size) {
    for (;;) {
        ssize_t n = recv(static_cast<int>(s), buffer, size, MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<int32_t>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the peer closing its end (the simulated device was unplugged).
        return n < 0 && errno == EAGAIN ? 0 : -1;
    }
}

void PacketSocket_close(CoreDescriptor s) {
    if (s != CORE_NO_DESCRIPTOR) {
        close(static_cast<int>(s));
    }
}
