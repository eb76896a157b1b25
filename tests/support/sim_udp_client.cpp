/*
 * Binds to a port the system picks and queues each arriving datagram on readyRead. next() hands
 * the queued datagrams out oldest first, running events until one is queued or the time-out
 * passes.
 */
#include "sim_udp_client.h"

#include <QTest>

namespace strovane::test {

SimUdpClient::SimUdpClient() {
  socket_.bind(QHostAddress::AnyIPv4, 0);
  QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] {
    while (socket_.hasPendingDatagrams())
      received_.push_back(socket_.receiveDatagram());
  });
}

void SimUdpClient::send(const QByteArray& datagram, const QHostAddress& host, quint16 port) {
  socket_.writeDatagram(datagram, host, port);
}

std::optional<QNetworkDatagram> SimUdpClient::next(std::chrono::milliseconds timeout) {
  // A datagram already queued returns without waiting.
  if (received_.empty() && !QTest::qWaitFor([this] { return !received_.empty(); }, int(timeout.count())))
    return std::nullopt;
  QNetworkDatagram datagram = received_.front();
  received_.pop_front();
  return datagram;
}

}  // namespace strovane::test
