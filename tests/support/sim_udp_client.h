#pragma once

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <chrono>
#include <deque>
#include <optional>

namespace strovane::test {

// The tool's side of the UDP exchanges with the simulated Ethernet module: a socket on a port the system
// chooses that sends datagrams and collects the replies that come back to it.
class SimUdpClient {
 public:
  static constexpr std::chrono::milliseconds ReplyWait{5000};

  SimUdpClient();
  bool isBound() const { return socket_.state() == QAbstractSocket::BoundState; }
  quint16 port() const { return socket_.localPort(); }
  void send(const QByteArray& datagram, const QHostAddress& host, quint16 port);
  std::optional<QNetworkDatagram> next(std::chrono::milliseconds timeout = ReplyWait);

 private:
  QUdpSocket socket_;
  std::deque<QNetworkDatagram> received_;
};

}  // namespace strovane::test
