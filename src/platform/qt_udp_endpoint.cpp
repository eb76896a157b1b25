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

// Reads until nothing is left. Each read asks for up to MaxDatagram bytes rather than the size of the next
// datagram first, which would cost a system call more per datagram; nothing the module sends comes near it, and a
// longer datagram arrives cut short, which no reply of the right size is.
void QtUdpEndpoint::readPending() {
  for (;;) {
    const QNetworkDatagram d = socket_.receiveDatagram(MaxDatagram);
    if (!d.isValid())
      break;
    Q_EMIT datagramReceived(
        Datagram{d.data(), d.senderAddress(), quint16(d.senderPort()), d.destinationAddress(), int(d.interfaceIndex())});
  }
}

std::unique_ptr<UdpEndpoint> QtUdpFactory::create() { return std::make_unique<QtUdpEndpoint>(); }

}  // namespace strovane
