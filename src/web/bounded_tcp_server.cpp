#include "web/bounded_tcp_server.h"

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcConnections, "strovane.web.connections", QtInfoMsg)

namespace strovane {

// One connection's bounds: the request not yet answered (its bytes, its deadline), the answer not yet read, and the
// idle time between requests. A QObject of its own kind, so that the socket's children tell it apart.
class ConnectionGuard : public QObject {
  Q_OBJECT
 public:
  ConnectionGuard(QTcpSocket* socket, const BoundedTcpServer::Bounds& bounds)
      : QObject(socket), socket_(socket), maxRequestBytes_(bounds.maxRequestBytes) {
    const auto closeAfter = [this](QTimer& timer, std::chrono::milliseconds interval, const char* why) {
      timer.setSingleShot(true);
      timer.setInterval(interval);
      connect(&timer, &QTimer::timeout, this, [this, why] { close(why); });
    };
    closeAfter(idle_, bounds.idleTimeout, "idle");
    closeAfter(deadline_, bounds.requestDeadline, "request not whole in time");
    closeAfter(unread_, bounds.unreadTimeout, "answer not read in time");
    // Connected before the HTTP server takes the socket, so this runs before it reads what came.
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
      idle_.stop();
      if (unanswered_ == 0)
        deadline_.start();  // the first byte of a request: from now it has the deadline to arrive whole
      unanswered_ += socket_->bytesAvailable();
      if (unanswered_ > maxRequestBytes_)
        close("request too large");
    });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
      if (socket_->bytesToWrite() == 0 && unread_.isActive()) {
        unread_.stop();
        idle_.start();
      }
    });
    idle_.start();
  }

  bool answering() {
    deadline_.stop();
    unanswered_ = 0;
    if (socket_->bytesToWrite() > 0) {
      close("a request while the answer before it is unread");
      return false;
    }
    return true;
  }
  void answerQueued() {
    if (socket_->bytesToWrite() > 0)
      unread_.start();
    else
      idle_.start();
  }

 private:
  void close(const char* why) {
    qCInfo(lcConnections) << "connection from" << socket_->peerAddress().toString() << "closed:" << why;
    socket_->abort();
  }

  QTcpSocket* socket_;
  qint64 maxRequestBytes_;
  QTimer idle_;
  QTimer deadline_;
  QTimer unread_;
  qint64 unanswered_ = 0;
};

namespace {
ConnectionGuard* guardOf(QTcpSocket* socket) {
  return socket->findChild<ConnectionGuard*>(QString(), Qt::FindDirectChildrenOnly);
}
}  // namespace

bool BoundedTcpServer::answering(QTcpSocket* socket) {
  ConnectionGuard* guard = guardOf(socket);
  return !guard || guard->answering();
}

void BoundedTcpServer::answerQueued(QTcpSocket* socket) {
  if (ConnectionGuard* guard = guardOf(socket))
    guard->answerQueued();
}

void BoundedTcpServer::incomingConnection(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  const QHostAddress peer = socket->peerAddress();
  const char* refused = open_ >= bounds_.maxConnections                 ? "too many connections"
                        : perAddress_.value(peer) >= bounds_.maxPerAddress ? "too many connections from its address"
                                                                           : nullptr;
  if (refused) {
    qCInfo(lcConnections) << "one from" << peer.toString() << "closed:" << refused;
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++open_;
  ++perAddress_[peer];
  connect(socket, &QObject::destroyed, this, [this, peer] {
    --open_;
    if (--perAddress_[peer] <= 0)
      perAddress_.remove(peer);
  });
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  new ConnectionGuard(socket, bounds_);
  addPendingConnection(socket);
  Q_EMIT newConnection();
}

}  // namespace strovane

#include "bounded_tcp_server.moc"
#include "moc_bounded_tcp_server.cpp"
