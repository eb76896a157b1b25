#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <memory>

namespace strovane {

struct Datagram {
  QByteArray data;
  QHostAddress sender;
  quint16 senderPort = 0;
  // Where it arrived: the address it was sent to, and the interface it came in on (0 when not known).
  QHostAddress destination;
  int interfaceIndex = 0;
};

class UdpEndpoint : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Binds to the given local port on all addresses; 0 lets the system choose.
  virtual bool bind(quint16 port) = 0;
  virtual bool isBound() const = 0;
  virtual void close() = 0;
  virtual QString errorString() const = 0;
  // Sends one datagram, the way the routing table chooses; or out of the interface with this index, which
  // is how a broadcast or multicast reaches a network that is not the default route's. Send errors are
  // reported by the return value only; callers of this tool ignore them.
  virtual bool sendTo(const QByteArray& datagram, const QHostAddress& host, quint16 port) = 0;
  virtual bool sendVia(int interfaceIndex, const QByteArray& datagram, const QHostAddress& host, quint16 port) = 0;
  virtual QHostAddress localAddress() const = 0;
  // The port it is bound to; 0 before bind().
  virtual quint16 localPort() const = 0;

 Q_SIGNALS:
  // One signal for each datagram waiting, read in a loop as they come.
  void datagramReceived(const strovane::Datagram& datagram);
};

class UdpFactory {
 public:
  virtual ~UdpFactory() = default;
  virtual std::unique_ptr<UdpEndpoint> create() = 0;
};

}  // namespace strovane
