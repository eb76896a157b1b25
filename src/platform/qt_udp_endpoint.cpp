#include "platform/qt_udp_endpoint.h"

#include <QNetworkDatagram>

namespace strovane {

QtUdpEndpoint::QtUdpEndpoint(QObject* parent) : UdpEndpoint(parent) {
  connect(&socket_, &QUdpSocket::readyRead, this, &QtUdpEndpoint::readPending);
}

bool QtUdpEndpoint::bind(quint16 port) { return socket_.bind(QHostAddress::AnyIPv4, port); }

bool QtUdpEndpoint::isBound() const { return socket_.state() == QAbstractSocket::BoundState; }

void QtUdpEndpoint::close() { socket_.close(); }

QString QtUdpEndpoint::errorString() const { return socket_.errorString(); }

bool QtUdpEndpoint::sendTo(const QByteArray& datagram, const QHostAddress& host, quint16 port) {
  return socket_.writeDatagram(datagram, host, port) == datagram.size();
}

bool QtUdpEndpoint::sendVia(int interfaceIndex, const QByteArray& datagram, const QHostAddress& host, quint16 port) {
  QNetworkDatagram out(datagram, host, port);
  out.setInterfaceIndex(uint(interfaceIndex));
  return socket_.writeDatagram(out) == datagram.size();
}

QHostAddress QtUdpEndpoint::localAddress() const { return socket_.localAddress(); }

// Reads one datagram each time the socket has some: reading re-arms the socket's notifier, which tells again at once
// while more are waiting, so every datagram is read in turn, and between two the event loop runs whatever else is
// due. Reading on until nothing is left would cost a system call more per datagram (the read that finds none), which
// a transfer's stop-and-wait exchange feels on every block. Each read asks for up to MaxDatagram bytes rather than for
// the size of the next datagram first, for the same reason; nothing the module sends comes near it, and a longer
// datagram arrives cut short, which no answer of the right size is.
void QtUdpEndpoint::readPending() {
  const QNetworkDatagram d = socket_.receiveDatagram(MaxDatagram);
  if (!d.isValid())
    return;
  Q_EMIT datagramReceived(
      Datagram{d.data(), d.senderAddress(), quint16(d.senderPort()), d.destinationAddress(), int(d.interfaceIndex())});
}

std::unique_ptr<UdpEndpoint> QtUdpFactory::create() { return std::make_unique<QtUdpEndpoint>(); }

}  // namespace strovane

#include "moc_qt_udp_endpoint.cpp"
