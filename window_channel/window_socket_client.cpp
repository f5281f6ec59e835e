/*
 * Sends one request line over a Unix socket and waits for one reply line. A single deadline, fixed
 * before the socket is made, covers connecting, sending and reading, so slow steps use up the time
 * of later ones. The socket is non-blocking, and the waiting is done in poll with whatever time is
 * left. The listener's user is checked after connecting and before the first byte is sent. The
 * descriptor belongs to the outermost function, which closes it whatever the exchange returns.
 */
#include "window_channel/window_socket_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int LeftMs(Clock::time_point deadline) {
    // Rounds down, so less than a millisecond counts as 0, which makes poll look once without
    // waiting. A negative value must not reach poll, where it would mean waiting without end.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`; true when they came.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, LeftMs(deadline));
        // A hang-up or an error also counts as an event here; the send or recv that follows then
        // reports it.
        if (n > 0) {
            return true;
        }
        // errno means something only when n is negative, so the time-out is tested first. After a
        // signal the remaining time is worked out anew.
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Connects the non-blocking `fd`; a full queue of the listener is waited out
// until `deadline`. WINDOW_SEND_OK, WINDOW_SEND_NO_WINDOW, WINDOW_SEND_NOT_OURS or
// WINDOW_SEND_FAILED.
int32_t Connect(int fd, const std::string& path, Clock::time_point deadline) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address needs room for the terminating zero too, so a path as long as sun_path is
    // already too long.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        return WINDOW_SEND_NO_WINDOW;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            return WINDOW_SEND_OK;
        }
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) {
            return WINDOW_SEND_NO_WINDOW;
        }
        if (errno == EACCES || errno == EPERM) {
            return WINDOW_SEND_NOT_OURS; // a socket or folder of another user
        }
        if (errno != EAGAIN && errno != EINTR) {
            return WINDOW_SEND_FAILED;
        }
        // Tested after the attempt, so even a time-out of 0 gets one try at connecting.
        if (LeftMs(deadline) == 0) {
            return WINDOW_SEND_FAILED;
        }
        poll(nullptr, 0, 20); // the listener's queue is full: try again shortly
    }
}

bool SendAll(int fd, const std::string& text, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // could end the process. A call may take only part of the text, hence the offset.
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, deadline)) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Reads up to and with the first '\n'; false on end, error, time-out or an overlong line.
bool ReadLine(int fd, std::string* line, Clock::time_point deadline) {
    line->clear();
    while (line->empty() || line->back() != '\n') {
        // The size is tested only while the newline is still missing, so a line of exactly
        // WINDOW_REPLY_MAX bytes with its newline passes.
        if (line->size() >= WINDOW_REPLY_MAX || !WaitFor(fd, POLLIN, deadline)) {
            return false;
        }
        char c;
        // One byte at a time, so nothing behind the newline is taken from the socket.
        ssize_t n = recv(fd, &c, 1, 0);
        if (n == 1) {
            line->push_back(c);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return false;
        }
    }
    return true;
}

int32_t Exchange(int fd, const std::string& socketPath, const std::string& requestLine,
                 Clock::time_point deadline, std::string* replyText) {
    int32_t connected = Connect(fd, socketPath, deadline);
    if (connected != WINDOW_SEND_OK) {
        return connected;
    }
    // Has to come before SendAll: another user's listener must not receive the request.
    if (!PeerIsThisUser(fd)) {
        return WINDOW_SEND_NOT_OURS;
    }
    std::string line;
    if (!SendAll(fd, requestLine, deadline) || !ReadLine(fd, &line, deadline)) {
        return WINDOW_SEND_FAILED;
    }
    bool ok = false;
    if (!ParseWindowReply(line, &ok, replyText)) {
        replyText->clear();
        return WINDOW_SEND_FAILED;
    }
    return ok ? WINDOW_SEND_OK : WINDOW_SEND_REFUSED;
}

} // namespace

int32_t SendWindowRequest(const std::string& socketPath, const WindowRequest& request,
                          int32_t timeoutMs, std::string* replyText) {
    replyText->clear();
    std::string requestLine = FormatWindowRequest(request);
    // An empty line means that the request is not one the window accepts; it fails before a socket
    // is made.
    if (requestLine.empty()) {
        return WINDOW_SEND_FAILED;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return WINDOW_SEND_FAILED;
    }
    int32_t result = Exchange(fd, socketPath, requestLine, deadline, replyText);
    close(fd);
    return result;
}
