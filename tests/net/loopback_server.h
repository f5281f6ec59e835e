// A cpp-httplib server on 127.0.0.1 with an ephemeral port, for the network
// tests. Register the routes on server(), then Start(); the destructor stops
// the server and waits for its thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }
    void Start();
    int port() const { return port_; }
    // "127.0.0.1:<port>" and "http://127.0.0.1:<port>" + path.
    std::string HostPort() const;
    std::string Url(const std::string& path) const;

    // Set while the server shuts down: slow handlers end their loops.
    bool stopping() const { return stopping_.load(); }

private:
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int port_ = -1;
};

// Sleeps `ms` milliseconds in small steps, returning early (false) once the
// server stops.
bool PauseUnlessStopping(const LoopbackServer& server, int ms);

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int UnusedLoopbackPort();

// Serves `body` at `path` with its length announced, `bytes` at a time, one
// piece every `everyMs` milliseconds (the first at once): a slow server. The
// handler ends when the server stops or the client goes.
void ServeTrickling(LoopbackServer& server, const std::string& path, const std::string& body,
                    size_t bytes, int everyMs);
