#pragma once

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

namespace strovane {

// How far a client of the line page may go (BoundedTcpServer).
struct ConnectionBounds {
  int maxConnections = 64;
  int maxPerAddress = 8;
  qint64 maxRequestBytes = 16 * 1024;
  std::chrono::milliseconds requestDeadline{10000};
  std::chrono::milliseconds unreadTimeout{30000};
  std::chrono::milliseconds idleTimeout{30000};
};

// The line page's listening socket, for a shared factory network, bounded so that no client can shut out the others:
// - at most 64 connections open at once, and 8 from one address (one more is closed as it comes);
// - a request must arrive whole within 10 s of its first byte, and grow no larger than 16 KiB (a browser's GET is a
//   few hundred bytes; nothing the page asks for has a body);
// - an answer the client has not read whole within 30 s closes the connection, and so does a request sent while the
//   answer before it is still unread, so that nobody can make the server queue answers it never takes;
// - a connection idle for 30 s between requests is closed.
class BoundedTcpServer : public QTcpServer {
  Q_OBJECT
 public:
  using Bounds = ConnectionBounds;

  explicit BoundedTcpServer(Bounds bounds = {}, QObject* parent = nullptr) : QTcpServer(parent), bounds_(bounds) {}

  const Bounds& bounds() const { return bounds_; }
  int openConnections() const { return open_; }
  // A request on `socket` is to be answered: false (and the connection closed) while the answer before it is still
  // unread. Its size counts from nothing again.
  static bool answering(QTcpSocket* socket);
  // The answer to it has been queued on `socket`: the client has the unread time-out to read it.
  static void answerQueued(QTcpSocket* socket);

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  Bounds bounds_;
  int open_ = 0;
  QHash<QHostAddress, int> perAddress_;
};

}  // namespace strovane
