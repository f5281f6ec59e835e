// The sending side of the window socket (app/window_socket_protocol.h): one
// request, one reply. No Qt: kvtool and a second copy of the program use it.
#pragma once

#include <cstdint>
#include <string>

#include "window_channel/window_socket_protocol.h"

enum WindowSendResult : int32_t {
    WINDOW_SEND_OK = 0,        // an "ok" reply
    WINDOW_SEND_REFUSED = 1,   // an "error" reply: the window refused the request
    WINDOW_SEND_NO_WINDOW = 2, // nothing listens at the socket path
    WINDOW_SEND_NOT_OURS = 3,  // the socket or its listener is another user's; nothing was sent
    WINDOW_SEND_FAILED = 4,    // not accepted, no reply in time, a broken or malformed reply
};

// Connects to `socketPath`, checks that the listener is this user's, sends
// `request` and waits at most `timeoutMs` in all for the reply line. On
// WINDOW_SEND_OK and WINDOW_SEND_REFUSED `*replyText` holds the reply's text,
// else it is cleared. Blocks the calling thread; any thread.
int32_t SendWindowRequest(const std::string& socketPath, const WindowRequest& request,
                          int32_t timeoutMs, std::string* replyText);

// A short English description of a result, for messages.
const char* WindowSendResultText(int32_t result);
