/*
 * Serves other processes' requests to the running window: it accepts connections, collects one
 * request line from each, has the target window carry it out, sends the reply and closes. The
 * event loop drives all of it through notifiers and a timer per connection. A connection stays in
 * connections_ until Finish or Drop removes it, and its fd of -1 marks it as ended for code still
 * holding a pointer to it.
 */
#include "app/single_instance.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <algorithm>

#include "window_channel/window_socket_protocol.h"
#include "window_channel/window_socket_server.h"

// One client's connection until it is answered or dropped.
// Its notifier and timer are children of the server, let go with deleteLater
// (the one whose signal is running may be the one that goes).
struct SingleInstanceServer::Connection {
    int fd = -1;
    std::string buffer;
    QSocketNotifier* notifier = nullptr;
    QTimer* timeout = nullptr;
    bool busy = false; // its request is being carried out (the window may run a dialog meanwhile)

    // Closes nothing: stops watching and lets go of the watchers.
    void StopWatching() {
        for (QObject* watcher : {static_cast<QObject*>(notifier), static_cast<QObject*>(timeout)}) {
            if (watcher != nullptr) {
                watcher->disconnect();
                watcher->deleteLater();
            }
        }
        // Deletion waits for the event loop, so the notifier must be off before the caller closes
        // the descriptor it watches.
        if (notifier != nullptr) {
            notifier->setEnabled(false);
        }
        if (timeout != nullptr) {
            timeout->stop();
        }
        // Null pointers make a second call harmless: OnReadable stops the watchers before the
        // answer, and Finish calls this again.
        notifier = nullptr;
        timeout = nullptr;
    }
};

SingleInstanceServer::SingleInstanceServer(int listenFd, QObject* parent) : QObject(parent) {
    if (listenFd < 0) {
        return;
    }
    // On failure listenFd_ stays -1, so isListening() is false and the destructor doesn't close
    // the descriptor a second time.
    if (!PrepareWindowListener(listenFd)) {
        close(listenFd);
        return;
    }
    listenFd_ = listenFd;
    listenNotifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(listenNotifier_, &QSocketNotifier::activated, this,
            &SingleInstanceServer::OnConnectionsWaiting);
}

SingleInstanceServer::~SingleInstanceServer() {
    target_ = nullptr;
    for (const std::shared_ptr<Connection>& connection : connections_) {
        // Their watchers are children of this object and go with it.
        if (connection->notifier != nullptr) {
            connection->notifier->setEnabled(false);
        }
        CloseWindowConnection(connection->fd);
        // An OnReadable still waiting in Answer holds its own pointer to the connection.
        connection->fd = -1;
    }
    connections_.clear();
    delete listenNotifier_;
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
}

void SingleInstanceServer::OnConnectionsWaiting() {
    // One activation can stand for several waiting clients, so accept until none is left; a
    // refused one doesn't stop the rest.
    for (;;) {
        const int fd = AcceptWindowConnection(listenFd_);
        if (fd == WINDOW_ACCEPT_NONE) {
            return;
        }
        if (fd == WINDOW_ACCEPT_REFUSED) {
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // A weak pointer, so the handlers don't keep an ended connection alive. The locked copy
        // keeps it valid until the handler returns, even after Finish or Drop has erased it from
        // the list.
        std::weak_ptr<Connection> weak = connection;
        connect(connection->notifier, &QSocketNotifier::activated, this, [this, weak] {
            if (std::shared_ptr<Connection> c = weak.lock()) {
                OnReadable(c);
            }
        });
        connection->timeout = new QTimer(this);
        connection->timeout->setSingleShot(true);
        connect(connection->timeout, &QTimer::timeout, this, [this, weak] {
            std::shared_ptr<Connection> c = weak.lock();
            if (c && !c->busy) {
                Drop(c);
            }
        });
        // Started once and not restarted by partial data: with 5000 ms, a client sending one byte
        // every 2 seconds is dropped at 5 seconds if its line is still incomplete.
        connection->timeout->start(requestTimeoutMs_);
        // Listed before the first read, because that read may already end in Finish or Drop, which
        // erase it from the list.
        connections_.push_back(connection);
        // The request may be there already.
        OnReadable(connection);
    }
}

void SingleInstanceServer::OnReadable(const std::shared_ptr<Connection>& connection) {
    if (connection->busy || connection->fd < 0) {
        return;
    }
    std::string line;
    switch (ReadWindowRequest(connection->fd, &connection->buffer, &line)) {
    // The partial line stays in connection->buffer for the next activation.
    case WINDOW_READ_MORE:
        return;
    case WINDOW_READ_TOO_LONG:
        Finish(connection, FormatWindowReply(false, "request too long"));
        return;
    case WINDOW_READ_CLOSED:
        Drop(connection);
        return;
    default:
        break;
    }
    // One request per connection: nothing more is read, and the time-out no
    // longer applies while the window carries it out.
    connection->busy = true;
    connection->StopWatching();
    // Answer may run a dialog with its own event loop, and this object may be destroyed meanwhile.
    // The destructor has then closed the descriptor, and no member may be touched.
    QPointer<SingleInstanceServer> self(this);
    const std::string reply = Answer(line);
    if (self != nullptr && connection->fd >= 0) {
        Finish(connection, reply);
    }
}

std::string SingleInstanceServer::Answer(const std::string& line) {
    WindowRequest request;
    // Parsed before the target is checked, so a malformed line gets "unknown request" even while
    // no window is set.
    if (!ParseWindowRequest(line, &request)) {
        return FormatWindowReply(false, "unknown request");
    }
    if (target_ == nullptr) {
        return FormatWindowReply(false, "window not ready");
    }
    switch (request.kind) {
    case WINDOW_REQUEST_RAISE:
        target_->BringToFront();
        return FormatWindowReply(true, THIS_TOOL_CLASS);
    case WINDOW_REQUEST_SYS:
        return FormatWindowReply(true, target_->OnWindowSysCommand(request.id));
    default:
        return FormatWindowReply(true, target_->OnWindowCommand(request.id));
    }
}

void SingleInstanceServer::Finish(const std::shared_ptr<Connection>& connection,
                                  const std::string& reply) {
    const int fd = connection->fd;
    connection->fd = -1;
    connection->StopWatching();
    FinishWindowConnection(fd, reply);
    // `connection` must refer to a pointer outside connections_, as the callers' local copies do:
    // std::remove shifts the elements while still comparing against it.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
}

// Ends a connection without a reply, after a time-out or when the client has closed its end.
void SingleInstanceServer::Drop(const std::shared_ptr<Connection>& connection) {
    const int fd = connection->fd;
    connection->fd = -1;
    connection->StopWatching();
    CloseWindowConnection(fd);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
}
