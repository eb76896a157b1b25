/*
 * Binds a QUdpSocket on every IPv4 address and turns each readyRead into one datagramReceived
 * signal, carrying the payload, the sender, the destination address and the arrival interface.
 * Sends go straight to the socket, optionally pinned to an interface index. QtUdpFactory makes
 * endpoints with no parent.
 */
#pragma once

#include "platform/udp_endpoint.h"

#include <QUdpSocket>

namespace strovane {

class QtUdpEndpoint final : public UdpEndpoint {
  Q_OBJECT
 public:
  // The maximum size passed to receiveDatagram() on every read in readPending().
  static constexpr qint64 MaxDatagram = 2048;

  explicit QtUdpEndpoint(QObject* parent = nullptr);
  bool bind(quint16 port) override;
  bool isBound() const override;
  void close() override;
  QString errorString() const override;
  bool sendTo(const QByteArray& datagram, const QHostAddress& host, quint16 port) override;
  bool sendVia(int interfaceIndex, const QByteArray& datagram, const QHostAddress& host, quint16 port) override;
  QHostAddress localAddress() const override;
  quint16 localPort() const override { return socket_.localPort(); }

 private:
  void readPending();
  QUdpSocket socket_;
};

class QtUdpFactory final : public UdpFactory {
 public:
  std::unique_ptr<UdpEndpoint> create() override;
};

}  // namespace strovane
