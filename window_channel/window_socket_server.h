// The running window's side of the window socket
// (window_channel/window_socket_protocol.h), without Qt: taking a waiting
// connection of this user, reading its one request line, sending the reply
// and closing. The caller's event loop says when a descriptor is ready
// (app/single_instance.h watches them with the UI thread's loop); nothing
// here blocks.
#pragma once

#include <cstdint>
#include <string>

// Makes the listening socket (InstanceClaim::TakeListenSocket) non-blocking,
// so that AcceptWindowConnection never waits. False on failure.
bool PrepareWindowListener(int listenFd);

enum WindowAccept : int32_t {
    WINDOW_ACCEPT_NONE = -1,    // no connection waiting (or accepting failed)
    WINDOW_ACCEPT_REFUSED = -2, // one of another user's programs: closed unanswered
};

// Takes one waiting connection: its descriptor (non-blocking, close-on-exec),
// or a WindowAccept value. Call it until it returns WINDOW_ACCEPT_NONE.
int AcceptWindowConnection(int listenFd);

enum WindowRequestRead : int32_t {
    WINDOW_READ_MORE = 0,     // no whole line yet: wait until the connection is readable again
    WINDOW_READ_LINE = 1,     // `*line` holds the request line, without its '\n'
    WINDOW_READ_TOO_LONG = 2, // WINDOW_REQUEST_MAX bytes came without a line end
    WINDOW_READ_CLOSED = 3,   // the other end closed (or the connection broke) before a line
};

// Reads what has arrived on connection `fd` into `*buffer` (kept by the
// caller between calls) and takes the request line out of it once it is
// there. A line longer than WINDOW_REQUEST_MAX bytes with its '\n' is
// WINDOW_READ_TOO_LONG.
int32_t ReadWindowRequest(int fd, std::string* buffer, std::string* line);

// Sends the reply line (FormatWindowReply) and closes `fd`. A peer that does
// not take it within a second loses it.
void FinishWindowConnection(int fd, const std::string& reply);

// Closes `fd` without an answer.
void CloseWindowConnection(int fd);
