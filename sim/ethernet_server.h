#pragma once

#include "sim/ethernet_config.h"
#include "sim/ethernet_module.h"

#include <QByteArray>
#include <QObject>
#include <QUdpSocket>

namespace strovane::sim {

class TraceLog;

// The simulated Ethernet module on real sockets: the discovery responder on port 30303 and the bootloader
// on port 16388, which also joins the multicast group 230.10.10.11 on every interface that is up and can
// multicast. Replies go
// by unicast to the source address and port of the datagram they answer; a captured bootloader may answer from an
// address of its own.
//
// Run it inside a network namespace of its own where broadcast and multicast are routed to loopback;
// outside one, give it ports of 0 and talk to it by unicast on 127.0.0.1.
class EthernetServer : public QObject {
  Q_OBJECT
 public:
  explicit EthernetServer(const EthernetConfig& config = {}, QObject* parent = nullptr);

  // Not owned; null for no trace.
  void setTrace(TraceLog* trace) { trace_ = trace; }

  // Binds both ports and joins the group; false with errorString() when a port cannot be bound.
  bool start();
  QString errorString() const { return error_; }
  quint16 discoveryPort() const { return discovery_.localPort(); }
  quint16 bootloaderPort() const { return bootloader_.localPort(); }

  const EthernetModule& module() const { return module_; }

 Q_SIGNALS:
  // A datagram was received and handled; reply is empty when none was sent.
  void datagramHandled(quint16 localPort, const QByteArray& datagram, const QByteArray& reply);

 private:
  bool bind(QUdpSocket& socket, quint16 port);
  void joinGroup();
  void readPending(QUdpSocket& socket);

  EthernetModule module_;
  EthernetConfig config_;
  QUdpSocket discovery_;
  QUdpSocket bootloader_;
  QUdpSocket answers_;  // bound to answerFrom, when one is given
  QHostAddress capturedFrom_;     // null: a captured bootloader answers as the application does
  QUdpSocket capturedAnswers_;    // bound to capturedFrom_
  TraceLog* trace_ = nullptr;
  QString error_;
};

}  // namespace strovane::sim
