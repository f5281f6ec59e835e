// The simulated device's socket: a local, connection-oriented link that
// carries whole packets (one HID report each), found by a path in the file
// system. The device publishes an endpoint at a path; hosts connect to it by
// that path. The same protocol runs over it on every platform:
//   - POSIX: a Unix SOCK_SEQPACKET socket at the path; one datagram is one
//     packet;
//   - Windows: TCP on the loopback address; every packet goes with a 2-byte
//     little-endian length in front, and the path is a small text file that
//     names the port ("morvane-packet-socket 1" and "127.0.0.1 PORT").
// The endpoint appears only once a host can connect, and a live endpoint at
// the same path is never replaced; one left behind by a process that died is.
//
// Transfers never wait: the caller waits for CORE_WAIT_IN / CORE_WAIT_OUT on
// the descriptor (core/descriptor_wait.h) and tries again. Any thread; one
// descriptor is used by one thread at a time.
#pragma once

#include <cstdint>

#include "core/descriptor_wait.h"

enum {
    PACKET_SOCKET_OK = 0,
    PACKET_SOCKET_IN_USE = 1,   // a live endpoint is published at the path
    PACKET_SOCKET_BAD_PATH = 2, // too long, or taken by something that is not an endpoint
    PACKET_SOCKET_FAILED = 3,   // the system refused a socket
    PACKET_SOCKET_MAX_PACKET = 4096,
};

// What identifies the endpoint a device published, so that it removes the
// name only while the name is still its own.
struct PacketEndpointId {
    uint64_t first;
    uint64_t second;
};

// Publishes a listening endpoint at `path` (clearing a dead one first).
// PACKET_SOCKET_OK with `*listener` and `*id` set, or a failure code with
// `*listener` CORE_NO_DESCRIPTOR and nothing left behind.
int32_t PacketSocket_listen(const char* path, int backlog, CoreDescriptor* listener,
                            PacketEndpointId* id);

// Removes the name at `path` while it is still the endpoint `id`.
void PacketSocket_unpublish(const char* path, const PacketEndpointId* id);

// Takes one waiting connection; CORE_NO_DESCRIPTOR when none waits or on failure.
CoreDescriptor PacketSocket_accept(CoreDescriptor listener);

// Connects to the endpoint at `path`; CORE_NO_DESCRIPTOR when there is none,
// nobody listens or the path is not an endpoint.
CoreDescriptor PacketSocket_connect(const char* path);

// 1 when `path` is short enough to name an endpoint on this platform (Unix
// socket addresses hold 107 bytes).
int PacketSocket_pathFits(const char* path);

// 1 when `path` is a published endpoint (a socket; on Windows the port file)
// that a host can name: short enough for the platform's socket addresses.
int PacketSocket_isEndpoint(const char* path);

// Sends one packet of `length` bytes (at most PACKET_SOCKET_MAX_PACKET).
// Returns `length` when it went out whole, 0 when there is no room now (wait
// for CORE_WAIT_OUT), -1 when the peer is gone or the send failed.
int32_t PacketSocket_send(CoreDescriptor s, const uint8_t* packet, uint32_t length);

// Sends up to `count` packets of `size` bytes each, stored one after another,
// as that many sends would. Returns how many went out whole (0 when there was
// no room for the first), or -1 when the peer is gone or the send failed.
int32_t PacketSocket_sendMany(CoreDescriptor s, const uint8_t* packets, uint32_t size,
                              int32_t count);

// Takes one waiting packet into `buffer` (`size` bytes; a longer packet is
// cut). Returns its length (cut to `size`), 0 when none is waiting, -1 when
// the peer closed its end or the link failed.
int32_t PacketSocket_receive(CoreDescriptor s, uint8_t* buffer, uint32_t size);

// Closes a descriptor of this module (CORE_NO_DESCRIPTOR is ignored).
void PacketSocket_close(CoreDescriptor s);
