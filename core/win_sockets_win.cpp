/*
 * Starts Winsock on first use and builds connected TCP pairs on the loopback address. WinSocketNew
 * goes through WinSocketsStart, so a pair needs no separate start. The pair comes from a
 * short-lived listener that one thread both connects to and accepts from.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "core/win_sockets.h"

bool WinSocketsStart() {
    static std::once_flag once;
    static bool started = false;
    // Threads arriving together wait here until the first has finished. A failed start is
    // remembered too and not tried again.
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

SOCKET WinSocketNew() {
    if (!WinSocketsStart()) {
        return INVALID_SOCKET;
    }
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool WinSocketSetNonBlocking(SOCKET s, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}

bool WinSocketPair(SOCKET ends[2]) {
    ends[0] = ends[1] = INVALID_SOCKET;
    SOCKET listener = WinSocketNew();
    if (listener == INVALID_SOCKET) {
        return false;
    }
    sockaddr_in address;
    // The port stays 0, so bind picks a free one; getsockname then writes it into `address`, which
    // connect uses.
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    // The order matters, and the chain stops at the first failure. The blocking connect completes
    // against the listen queue, so accept can follow on the same thread.
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
              listen(listener, 1) == 0 && (client = WinSocketNew()) != INVALID_SOCKET &&
              connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              (server = accept(listener, nullptr, nullptr)) != INVALID_SOCKET;
    if (ok) {
        // The accepted peer must be our own client: same port on both sides.
        sockaddr_in mine, peer;
        int a = sizeof mine, b = sizeof peer;
        // If another program connected first, accept would return its socket, whose peer port
        // differs from our client's, and the pair is given up.
        ok = getsockname(client, reinterpret_cast<sockaddr*>(&mine), &a) == 0 &&
             getpeername(server, reinterpret_cast<sockaddr*>(&peer), &b) == 0 &&
             mine.sin_port == peer.sin_port && mine.sin_addr.s_addr == peer.sin_addr.s_addr;
    }
    // The listener is done with either way; closing it leaves accepted connections open.
    closesocket(listener);
    if (!ok) {
        if (client != INVALID_SOCKET) {
            closesocket(client);
        }
        if (server != INVALID_SOCKET) {
            closesocket(server);
        }
        return false;
    }
    // Small writes go out at once.
    BOOL noDelay = TRUE;
    // The results are ignored: without this option the pair still works, only small writes may be
    // delayed.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    ends[0] = server;
    ends[1] = client;
    return true;
}
