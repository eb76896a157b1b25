#include "web/bounded_tcp_server.h"

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcConnections, "strovane.web.connections", QtInfoMsg)

namespace strovane {

// One connection's bounds: the bytes of the request not yet answered, and its idle timer. A QObject of its own kind,
// so that the socket's children tell it apart.
class ConnectionGuard : public QObject {
  Q_OBJECT
 public:
  explicit ConnectionGuard(QTcpSocket* socket) : QObject(socket), socket_(socket) {
    idle_.setSingleShot(true);
    idle_.setInterval(BoundedTcpServer::IdleTimeout);
    connect(&idle_, &QTimer::timeout, this, [this] { socket_->abort(); });
    // Connected before the HTTP server takes the socket, so this runs before it reads what came.
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
      idle_.start();
      unanswered_ += socket_->bytesAvailable();
      if (unanswered_ > BoundedTcpServer::MaxRequestBytes) {
        qCInfo(lcConnections) << "request over" << BoundedTcpServer::MaxRequestBytes << "bytes from"
                              << socket_->peerAddress().toString() << ": closed";
        socket_->abort();
      }
    });
    idle_.start();
  }
  void answered() { unanswered_ = 0; }

 private:
  QTcpSocket* socket_;
  QTimer idle_;
  qint64 unanswered_ = 0;
};

void BoundedTcpServer::answered(QTcpSocket* socket) {
  if (auto* guard = socket->findChild<ConnectionGuard*>(QString(), Qt::FindDirectChildrenOnly))
    guard->answered();
}

void BoundedTcpServer::incomingConnection(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  if (open_ >= MaxConnections) {
    qCInfo(lcConnections) << "already" << open_ << "connections: one from" << socket->peerAddress().toString()
                          << "closed";
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++open_;
  connect(socket, &QObject::destroyed, this, [this] { --open_; });
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  new ConnectionGuard(socket);
  addPendingConnection(socket);
  Q_EMIT newConnection();
}

}  // namespace strovane

#include "bounded_tcp_server.moc"
#include "moc_bounded_tcp_server.cpp"
