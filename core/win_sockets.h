// Inside the Windows side of the core: Winsock started once per process, and
// connected socket pairs over loopback (Windows has no socketpair). Only
// *_win.cpp files include this.
#pragma once

#include <winsock2.h>

// Starts Winsock once for the process (later calls only look). False when it
// cannot be started; WSAGetLastError tells.
bool WinSocketsStart();

// A new TCP socket on IPv4, not inherited by child programs; INVALID_SOCKET
// on failure.
SOCKET WinSocketNew();

// Two connected loopback sockets: what one end sends, the other receives.
// The pair is checked to be its own (no other program may slip in between
// listen and connect). False with both INVALID_SOCKET on failure.
bool WinSocketPair(SOCKET ends[2]);

// Makes a socket non-blocking (true) or blocking (false); false when refused.
bool WinSocketSetNonBlocking(SOCKET s, bool nonBlocking);
