#include "tests/net/loopback_server.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

LoopbackServer::LoopbackServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
}

LoopbackServer::~LoopbackServer() {
    stopping_.store(true);
    if (thread_.joinable()) {
        // stop() only works once the accept loop runs.
        for (int i = 0; i < 2000 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server_.stop();
        thread_.join();
    }
}

void LoopbackServer::Start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

std::string LoopbackServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::Url(const std::string& path) const {
    return "http://" + HostPort() + path;
}

bool PauseUnlessStopping(const LoopbackServer& server, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (server.stopping()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !server.stopping();
}

namespace {

void CloseSocket(socket_t fd) {
#ifdef _WIN32
    closesocket(fd);
#else
    close(fd);
#endif
}

// A socket bound to an ephemeral port of 127.0.0.1 (httplib brings the
// system's socket calls on both platforms); the port, or -1.
int BindLoopback(socket_t fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        return ntohs(address.sin_port);
    }
    return -1;
}

} // namespace

int UnusedLoopbackPort() {
    socket_t fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = BindLoopback(fd);
    CloseSocket(fd);
    return port;
}

SilentListener::SilentListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    port_ = BindLoopback(fd_);
    if (port_ <= 0 || listen(fd_, 4) != 0) {
        throw std::runtime_error("cannot listen on a loopback port");
    }
}

SilentListener::~SilentListener() { CloseSocket(fd_); }

void ServeTrickling(LoopbackServer& server, const std::string& path, const std::string& body,
                    size_t bytes, int everyMs) {
    auto shared = std::make_shared<const std::string>(body);
    LoopbackServer* http = &server;
    server.server().Get(
        path, [shared, http, bytes, everyMs](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                shared->size(), "application/octet-stream",
                [shared, http, bytes, everyMs](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0 && !PauseUnlessStopping(*http, everyMs)) {
                        return false;
                    }
                    return sink.write(shared->data() + offset,
                                      std::min(bytes, shared->size() - offset));
                });
        });
}
