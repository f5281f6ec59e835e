/*
 * Runs an HTTP server on its own thread so that network tests can talk to 127.0.0.1. The
 * constructor already binds the port, so HostPort() and Url() are final before Start() begins to
 * accept. The destructor first sets the stopping flag, which slow handlers see in their pauses,
 * and then stops the server and joins the thread.
 */
#include "tests/net/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // The flag is read every 10 ms and ms is rounded up to whole steps: 25 gives three sleeps, 30
    // ms. Zero only reports the flag.
    for (int waited = 0; waited < ms; waited += 10) {
        if (server.stopping()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !server.stopping();
}

int UnusedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname() then reads back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

void ServeTrickling(LoopbackServer& server, const std::string& path, const std::string& body,
                    size_t bytes, int everyMs) {
    // The provider runs after this function has returned, so it shares a copy of the body.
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
                    // The last piece is cut to what remains: 10 bytes sent 4 at a time go out as
                    // 4, 4 and 2.
                    return sink.write(shared->data() + offset,
                                      std::min(bytes, shared->size() - offset));
                });
        });
}
