// The running window's end of the window socket (app/window_socket_protocol.h):
// takes the listening socket of the instance claim, accepts connections of
// this user only, and hands each accepted request to the main window.
#pragma once

#include <QLocalServer>
#include <QObject>

#include "app/window_command_target.h"

class QLocalSocket;

class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    // Takes over `listenFd` (InstanceClaim::TakeListenSocket). The UI thread's
    // event loop serves it; a connection that is not answered by then waits.
    explicit SingleInstanceServer(int listenFd, QObject* parent = nullptr);
    ~SingleInstanceServer() override;

    bool isListening() const { return server_.isListening(); }

    // The window that requests go to; until one is set (or with null) every
    // request is refused as "window not ready". It must outlive this object
    // or be cleared first.
    void setTarget(WindowCommandTarget* target) { target_ = target; }

    // How long a connection may take to send its request line before it is
    // closed unanswered (5000 ms unless set).
    void setRequestTimeoutMs(int ms) { requestTimeoutMs_ = ms; }

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);
    // The reply line for one request line (without its '\n').
    std::string Answer(const std::string& line);
    static void Finish(QLocalSocket* socket, const std::string& reply);

    QLocalServer server_;
    WindowCommandTarget* target_ = nullptr;
    int requestTimeoutMs_ = 5000;
};
