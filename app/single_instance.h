// The running window's end of the window socket
// (window_channel/window_socket_protocol.h): takes the listening socket of
// the instance claim, accepts connections of this user only, and hands each
// accepted request to the main window. The socket work itself is
// window_channel/window_socket_server.h; this object only watches the
// descriptors with the UI thread's event loop (no thread, no polling).
#pragma once

#include <QObject>

#include <memory>
#include <vector>

#include "app/window_command_target.h"

class QSocketNotifier;

class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    // Takes over `listenFd` (InstanceClaim::TakeListenSocket) and closes it
    // when destroyed. The UI thread's event loop serves it; a connection that
    // is not answered by then waits.
    explicit SingleInstanceServer(int listenFd, QObject* parent = nullptr);
    ~SingleInstanceServer() override;

    bool isListening() const { return listenFd_ >= 0; }

    // The window that requests go to; until one is set (or with null) every
    // request is refused as "window not ready". It must outlive this object
    // or be cleared first.
    void setTarget(WindowCommandTarget* target) { target_ = target; }

    // How long a connection may take to send its request line before it is
    // closed unanswered (5000 ms unless set).
    void setRequestTimeoutMs(int ms) { requestTimeoutMs_ = ms; }

private:
    struct Connection;

    void OnConnectionsWaiting();
    void OnReadable(const std::shared_ptr<Connection>& connection);
    // The reply line for one request line (without its '\n').
    std::string Answer(const std::string& line);
    void Finish(const std::shared_ptr<Connection>& connection, const std::string& reply);
    void Drop(const std::shared_ptr<Connection>& connection);

    int listenFd_ = -1;
    QSocketNotifier* listenNotifier_ = nullptr;
    std::vector<std::shared_ptr<Connection>> connections_;
    WindowCommandTarget* target_ = nullptr;
    int requestTimeoutMs_ = 5000;
};
