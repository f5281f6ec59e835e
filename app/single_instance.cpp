#include "app/single_instance.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include "window_channel/window_socket_protocol.h"

namespace {

// Marks a connection whose request is being carried out, so that a second
// line or its time-out (the window may run a dialog meanwhile) are ignored.
constexpr char kBusyProperty[] = "kvRequestBusy";

} // namespace

SingleInstanceServer::SingleInstanceServer(int listenFd, QObject* parent) : QObject(parent) {
    server_.setMaxPendingConnections(16);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceServer::OnNewConnection);
    if (listenFd >= 0) {
        server_.listen(listenFd);
    }
}

SingleInstanceServer::~SingleInstanceServer() {
    target_ = nullptr;
    server_.close();
}

void SingleInstanceServer::OnNewConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A request is one short line: anything longer is refused unread.
        socket->setReadBufferSize(4 * WINDOW_REQUEST_MAX);
        if (!PeerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
            // Another user's program: no answer at all.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] {
            if (!socket->property(kBusyProperty).toBool()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        timer->start(requestTimeoutMs_);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        if (socket->bytesAvailable() > 0) {
            OnReadyRead(socket);
        }
    }
}

void SingleInstanceServer::OnReadyRead(QLocalSocket* socket) {
    if (socket->property(kBusyProperty).toBool()) {
        return;
    }
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= WINDOW_REQUEST_MAX) {
            Finish(socket, FormatWindowReply(false, "request too long"));
        }
        return;
    }
    QByteArray line = socket->readLine();
    if (line.size() > WINDOW_REQUEST_MAX) {
        Finish(socket, FormatWindowReply(false, "request too long"));
        return;
    }
    line.chop(1);
    socket->setProperty(kBusyProperty, true);
    QPointer<QLocalSocket> guard(socket);
    std::string reply = Answer(line.toStdString());
    if (guard) {
        Finish(guard, reply);
    }
}

std::string SingleInstanceServer::Answer(const std::string& line) {
    WindowRequest request;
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

void SingleInstanceServer::Finish(QLocalSocket* socket, const std::string& reply) {
    socket->setProperty(kBusyProperty, true);
    socket->write(reply.data(), static_cast<qint64>(reply.size()));
    // Sends what is written, then closes; `disconnected` deletes the socket.
    socket->disconnectFromServer();
}
