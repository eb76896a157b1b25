#pragma once

#include <QTcpServer>

#include <chrono>

class QTcpSocket;

namespace strovane {

// The line page's listening socket, for a shared factory network: at most MaxConnections open at once (one more is
// closed as it comes), a connection idle for IdleTimeout closed, and a request that grows past MaxRequestBytes before
// it is answered closed. A browser's GET is a few hundred bytes; nothing the page asks for has a body.
class BoundedTcpServer : public QTcpServer {
  Q_OBJECT
 public:
  static constexpr int MaxConnections = 64;
  static constexpr qint64 MaxRequestBytes = 16 * 1024;
  static constexpr std::chrono::milliseconds IdleTimeout{30000};

  using QTcpServer::QTcpServer;

  int openConnections() const { return open_; }
  // The request on `socket` has been answered: its size counts from nothing again.
  static void answered(QTcpSocket* socket);

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  int open_ = 0;
};

}  // namespace strovane
