/*
 * Takes a window request from a waiting connection to its reply, on non-blocking descriptors. The
 * listener is prepared first; each accepted descriptor is then read with one buffer kept across
 * calls until a line or a failure comes. Either way of ending closes the descriptor, so it must
 * not be used afterwards.
 */
#include "window_channel/window_socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "window_channel/window_socket_protocol.h"

bool PrepareWindowListener(int listenFd) {
    const int flags = fcntl(listenFd, F_GETFL);
    return flags >= 0 && fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int AcceptWindowConnection(int listenFd) {
    int fd = -1;
    do {
        // The flags are set here because Linux does not pass the listener's O_NONBLOCK on to
        // accepted sockets.
        fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return WINDOW_ACCEPT_NONE;
    }
    if (!PeerIsThisUser(fd)) {
        close(fd); // another user's program gets no answer at all
        return WINDOW_ACCEPT_REFUSED;
    }
    return fd;
}

int32_t ReadWindowRequest(int fd, std::string* buffer, std::string* line) {
    char chunk[WINDOW_REQUEST_MAX];
    for (;;) {
        // Kept bytes are searched first: "rai" from one call and "se\n" from the next give
        // "raise".
        const size_t newline = buffer->find('\n');
        if (newline != std::string::npos) {
            if (newline + 1 > WINDOW_REQUEST_MAX) {
                return WINDOW_READ_TOO_LONG;
            }
            *line = buffer->substr(0, newline);
            buffer->erase(0, newline + 1);
            return WINDOW_READ_LINE;
        }
        // Stopping at 64 bytes also keeps the recv size above zero; a zero-size recv returns 0,
        // which would read as a close.
        if (buffer->size() >= WINDOW_REQUEST_MAX) {
            return WINDOW_READ_TOO_LONG;
        }
        // Never more than the longest request can still use.
        const ssize_t n = recv(fd, chunk, WINDOW_REQUEST_MAX - buffer->size(), 0);
        if (n > 0) {
            buffer->append(chunk, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return WINDOW_READ_MORE;
        } else {
            return WINDOW_READ_CLOSED;
        }
    }
}

void FinishWindowConnection(int fd, const std::string& reply) {
    size_t sent = 0;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE.
        const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        // On a full send buffer, up to 1000 ms pass before the rest is dropped.
        if (n < 0 && errno == EAGAIN && poll(&p, 1, 1000) > 0) {
            continue;
        }
        break;
    }
    CloseWindowConnection(fd);
}

void CloseWindowConnection(int fd) {
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}
