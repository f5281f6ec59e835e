// The simulated device's socket on Windows: TCP on the loopback address, each
// packet framed by its length (2 bytes, little-endian) so that packets stay
// whole on the byte stream; the path is a small text file naming the port.
//
// The port file is written under a private hidden name in the same folder
// and then moved to the path without replacing anything, so that the path
// appears only once a host can connect and a live endpoint is never
// replaced. A port file whose port refuses connections was left by a process
// that died and is removed.
//
// A sender hands every frame to the system in one call, so a frame that has
// begun to arrive is complete moments later; a receiver that finds only part
// of one waits for the rest (bounded), and a sender whose frame went out in
// part completes it, so that the stream never loses its framing.
// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_system.h"
#include "core/packet_socket.h"
#include "core/wide_path.h"
#include "core/win_sockets.h"

namespace {

const char kMagic[] = "morvane-packet-socket 1";
constexpr int kFrameHeader = 2;
constexpr int kPartialWaitMs = 5000;
constexpr size_t kPathLimit = 1024;
constexpr int kMaxPacket = PACKET_SOCKET_MAX_PACKET;
// The room each end's buffers give the stream. A HID link takes a report only
// as the device reads it, and a Unix packet socket holds a few hundred small
// packets; TCP on loopback would take megabytes, so that a host could run
// far ahead of the device and then wait for a reply that comes only once the
// device has worked through all of it. About a hundred reports of room keeps
// the two ends close, as on the other links.
constexpr int kStreamBufferBytes = 8192;

std::atomic<uint32_t> g_publishCounter{0};

SOCKET AsSocket(CoreDescriptor s) { return static_cast<SOCKET>(s); }

// The port named by the port file at `path`: 1..65535, 0 when the file is
// not a port file, -1 when there is nothing at the path.
int ReadPort(const char* path) {
    PathInfo info;
    if (!PathLookAt(path, &info)) {
        return 0;
    }
    if (info.kind == PATH_KIND_NONE) {
        return -1;
    }
    if (info.kind != PATH_KIND_FILE || info.isLink || info.size > 256) {
        return 0;
    }
    std::FILE* f = FileOpen(path, "rb");
    if (f == nullptr) {
        return 0;
    }
    char text[257] = "";
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const size_t magic = sizeof kMagic - 1;
    unsigned port = 0;
    char end = '\0';
    if (std::strncmp(text, kMagic, magic) != 0 || text[magic] != '\n' ||
        std::sscanf(text + magic + 1, "127.0.0.1 %u%c", &port, &end) != 2 || end != '\n' ||
        port == 0 || port > 65535) {
        return 0;
    }
    return static_cast<int>(port);
}

// Sets the room of both of `s`'s buffers (before it connects or listens:
// accepted sockets take the listener's).
void LimitBuffers(SOCKET s) {
    int bytes = kStreamBufferBytes;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

SOCKET ConnectPort(int port) {
    SOCKET s = WinSocketNew();
    if (s == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    LimitBuffers(s);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    WinSocketSetNonBlocking(s, true);
    return s;
}

// What is at `path`: OK when nothing (or a dead endpoint, now removed).
int32_t ClearPath(const char* path) {
    int port = ReadPort(path);
    if (port < 0) {
        return PACKET_SOCKET_OK;
    }
    if (port == 0) {
        return PACKET_SOCKET_BAD_PATH; // somebody's file: leave it alone
    }
    SOCKET probe = ConnectPort(port);
    if (probe != INVALID_SOCKET) {
        closesocket(probe);
        return PACKET_SOCKET_IN_USE;
    }
    return FileRemove(path) || errno == ENOENT ? PACKET_SOCKET_OK : PACKET_SOCKET_BAD_PATH;
}

// Waits until `s` is ready for `events` (POLLRDNORM or POLLWRNORM), at most
// `ms`; false on time-out, failure or hang-up.
bool WaitSocket(SOCKET s, short events, int ms) {
    WSAPOLLFD p = {s, events, 0};
    int rc = WSAPoll(&p, 1, ms);
    return rc > 0 && (p.revents & events) != 0;
}

// Sends all of `length` bytes of which `sent` went already; false when the
// peer is gone or does not take them within kPartialWaitMs.
bool SendRest(SOCKET s, const char* bytes, int length, int sent) {
    while (sent < length) {
        int n = send(s, bytes + sent, length - sent, 0);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!WaitSocket(s, POLLWRNORM, kPartialWaitMs)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Receives exactly `length` bytes that are known to be on their way.
bool ReceiveExactly(SOCKET s, char* bytes, int length) {
    int got = 0;
    while (got < length) {
        int n = recv(s, bytes + got, length - got, 0);
        if (n > 0) {
            got += n;
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!WaitSocket(s, POLLRDNORM, kPartialWaitMs)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// True when the peer has closed or reset the connection. TCP takes bytes for
// a peer that has gone until its reset comes back, where a packet socket
// refuses them at once: a device that was unplugged must fail the next write.
bool PeerGone(SOCKET s) {
    WSAPOLLFD p = {s, POLLRDNORM, 0};
    if (WSAPoll(&p, 1, 0) <= 0) {
        return false;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    char next = 0;
    const int n = recv(s, &next, 1, MSG_PEEK);
    return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

// Sends `length` bytes of whole frames: -1 failure, 0 no room for any, else
// `length` (a frame begun is always finished).
int SendFrames(SOCKET s, const char* bytes, int length) {
    if (PeerGone(s)) {
        return -1;
    }
    int n = send(s, bytes, length, 0);
    if (n < 0) {
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }
    return SendRest(s, bytes, length, n) ? length : -1;
}

} // namespace

int32_t PacketSocket_listen(const char* path, int backlog, CoreDescriptor* listener,
                            PacketEndpointId* id) {
    *listener = CORE_NO_DESCRIPTOR;
    *id = PacketEndpointId{0, 0};
    if (path == nullptr || *path == '\0' || std::strlen(path) >= kPathLimit) {
        return PACKET_SOCKET_BAD_PATH;
    }
    int32_t cleared = ClearPath(path);
    if (cleared != PACKET_SOCKET_OK) {
        return cleared;
    }
    SOCKET s = WinSocketNew();
    if (s == INVALID_SOCKET) {
        return PACKET_SOCKET_FAILED;
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Nobody else may take over the port while we listen on it.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    LimitBuffers(s);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(s, backlog) != 0) {
        closesocket(s);
        return PACKET_SOCKET_FAILED;
    }
    WinSocketSetNonBlocking(s, true);
    const int port = ntohs(address.sin_port);

    // The port file under a hidden private name beside the path, then moved.
    std::string privateName(path);
    size_t slash = privateName.find_last_of("/\\");
    size_t folder = slash == std::string::npos ? 0 : slash + 1;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lu.%u", GetCurrentProcessId(),
                  g_publishCounter.fetch_add(1));
    privateName = privateName.substr(0, folder) + "." + privateName.substr(folder) + suffix;
    std::FILE* f = FileOpen(privateName.c_str(), "wb");
    bool written = f != nullptr && std::fprintf(f, "%s\n127.0.0.1 %d\n", kMagic, port) > 0;
    written = f != nullptr && std::fclose(f) == 0 && written;
    std::wstring from, to;
    bool moved = written && WidePath(privateName.c_str(), &from) && WidePath(path, &to) &&
                 MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    const DWORD moveError = GetLastError();
    if (!moved) {
        FileRemove(privateName.c_str());
        closesocket(s);
        return written && (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS)
                   ? PACKET_SOCKET_IN_USE
                   : PACKET_SOCKET_FAILED;
    }
    *listener = static_cast<CoreDescriptor>(s);
    *id = PacketEndpointId{static_cast<uint64_t>(port), 1};
    return PACKET_SOCKET_OK;
}

void PacketSocket_unpublish(const char* path, const PacketEndpointId* id) {
    if (path != nullptr && id->second == 1 && ReadPort(path) == static_cast<int>(id->first)) {
        FileRemove(path);
    }
}

CoreDescriptor PacketSocket_accept(CoreDescriptor listener) {
    SOCKET s = accept(AsSocket(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return CORE_NO_DESCRIPTOR;
    }
    // Accepted sockets inherit the listener's non-blocking mode; not its
    // inheritance flag, which only a new socket takes.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    WinSocketSetNonBlocking(s, true);
    return static_cast<CoreDescriptor>(s);
}

CoreDescriptor PacketSocket_connect(const char* path) {
    int port = path != nullptr ? ReadPort(path) : 0;
    if (port <= 0) {
        return CORE_NO_DESCRIPTOR;
    }
    SOCKET s = ConnectPort(port);
    return s == INVALID_SOCKET ? CORE_NO_DESCRIPTOR : static_cast<CoreDescriptor>(s);
}

int PacketSocket_pathFits(const char* path) {
    return path != nullptr && *path != '\0' && std::strlen(path) < kPathLimit;
}

int PacketSocket_isEndpoint(const char* path) {
    return path != nullptr && std::strlen(path) < kPathLimit && ReadPort(path) > 0;
}

int32_t PacketSocket_send(CoreDescriptor s, const uint8_t* packet, uint32_t length) {
    if (length > static_cast<uint32_t>(kMaxPacket)) {
        return -1;
    }
    char frame[kFrameHeader + kMaxPacket];
    frame[0] = static_cast<char>(length & 0xFF);
    frame[1] = static_cast<char>(length >> 8);
    std::memcpy(frame + kFrameHeader, packet, length);
    int rc = SendFrames(AsSocket(s), frame, static_cast<int>(kFrameHeader + length));
    return rc > 0 ? static_cast<int32_t>(length) : rc;
}

int32_t PacketSocket_sendMany(CoreDescriptor s, const uint8_t* packets, uint32_t size,
                              int32_t count) {
    enum { kBatchBytes = 8192 };
    if (size == 0 || size > static_cast<uint32_t>(kMaxPacket) || count <= 0) {
        return count == 0 ? 0 : -1;
    }
    char frames[kBatchBytes];
    int32_t batch = 0;
    uint32_t used = 0;
    while (batch < count && used + kFrameHeader + size <= sizeof frames) {
        frames[used] = static_cast<char>(size & 0xFF);
        frames[used + 1] = static_cast<char>(size >> 8);
        std::memcpy(frames + used + kFrameHeader, packets + batch * size, size);
        used += kFrameHeader + size;
        ++batch;
    }
    int rc = SendFrames(AsSocket(s), frames, static_cast<int>(used));
    return rc > 0 ? batch : rc;
}

int32_t PacketSocket_receive(CoreDescriptor s, uint8_t* buffer, uint32_t size) {
    unsigned char header[kFrameHeader];
    int n = recv(AsSocket(s), reinterpret_cast<char*>(header), 1, 0);
    if (n < 0) {
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }
    if (n == 0 || !ReceiveExactly(AsSocket(s), reinterpret_cast<char*>(header) + 1, 1)) {
        return -1; // the peer closed its end, or left a frame unfinished
    }
    const uint32_t length = header[0] | (static_cast<uint32_t>(header[1]) << 8);
    if (length > static_cast<uint32_t>(kMaxPacket)) {
        return -1;
    }
    char frame[kMaxPacket];
    if (!ReceiveExactly(AsSocket(s), frame, static_cast<int>(length))) {
        return -1;
    }
    const uint32_t kept = length < size ? length : size;
    std::memcpy(buffer, frame, kept);
    return static_cast<int32_t>(kept);
}

void PacketSocket_close(CoreDescriptor s) {
    if (s != CORE_NO_DESCRIPTOR) {
        closesocket(AsSocket(s));
    }
}
