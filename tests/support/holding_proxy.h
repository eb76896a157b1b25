#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

namespace strovane::test {

// A TCP proxy on loopback to a server on loopback: it passes every byte both ways until hold(), and from then on
// keeps every byte it is sent, both ways, while its connections stay up (new ones are accepted and held too), as a
// server that has stopped answering, or a pooler whose server is gone, does. The kernel acknowledges every byte, so
// that neither keepalives nor a TCP user time-out find anything wrong. After release(), new connections pass again;
// those held stay held.
class HoldingProxy : public QObject {
  Q_OBJECT
 public:
  explicit HoldingProxy(quint16 serverPort, QObject* parent = nullptr);
  ~HoldingProxy() override;

  bool listen();
  quint16 port() const { return listener_.serverPort(); }
  void hold();
  void release() { holding_ = false; }

 private:
  struct Pair;
  void accept();
  void pass(Pair& pair, QTcpSocket& from, QTcpSocket& to);

  quint16 serverPort_;
  QTcpServer listener_;
  QList<std::shared_ptr<Pair>> pairs_;
  bool holding_ = false;
};

}  // namespace strovane::test
