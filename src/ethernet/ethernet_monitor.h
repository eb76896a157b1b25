#pragma once

#include "ethernet/ethernet_targets.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace strovane {

class NetworkInterfaces;
class Timer;
class TimerFactory;
class UdpEndpoint;
class UdpFactory;
struct Datagram;
namespace ethernet {
struct StatusReply;
}

// What the "Ethernet", "Ethernet Firmware" and "Ethernet Bootload" frames show of the module.
struct EthernetState {
  static inline const QString NoCommunication = QStringLiteral("No Communication");
  static inline const QString Running = QStringLiteral("Running");
  static inline const QString Captured = QStringLiteral("Captured");

  QString pcIp = QStringLiteral("-");            // LabelPCIP: this PC's address where the module answered
  QString ethStatus = NoCommunication;           // LabelEthStatus
  QString ethIp = QStringLiteral("IP Address");  // LabelEthIP
  QString ethBios = QStringLiteral("-");         // LabelEthBIOS
  QString ethMac = QStringLiteral("-");          // LabelETHMAC
  QString bootloadStatus = NoCommunication;      // LabelBootloadStatus
  QString bootloadId = QStringLiteral("Bootload ID");
  QString bootloadIp = QStringLiteral("IP Address");
  QByteArray BootloaderID;          // the identity every bootloader datagram carries; empty before the first reply
  QHostAddress bootloaderAddress;   // where the latest status reply came from
  int bootloaderInterface = 0;      // and the interface it came in on (0: not known)

  // While the module's application answers discovery, the serial input is set aside.
  bool moduleAnswers() const { return ethStatus != NoCommunication; }
  bool captured() const { return bootloadStatus.startsWith(Captured); }
};

// The Ethernet module's watch: twice a second a discovery broadcast and a status request to the bootloader's
// group, each sent the usual way and besides out of every other interface that can carry it (a laptop's cable to
// the unit is rarely its default route); the answers fill the frames, and a second without one shows the module
// as gone again.
class EthernetMonitor : public QObject {
  Q_OBJECT
 public:
  // Of an unknown state's codes, the status line keeps this many, the latest.
  static constexpr int KeptCodeGroups = 4;

  EthernetMonitor(UdpFactory& udp, TimerFactory& timers, const NetworkInterfaces& network,
                  const EthernetTargets& targets = {}, QObject* parent = nullptr);
  ~EthernetMonitor() override;

  // Binds both sockets and starts the timers. A socket that cannot be bound is reported, and the rest goes
  // on without it.
  void start();

  const EthernetState& state() const { return state_; }
  // The status socket, which capture and release are sent from.
  UdpEndpoint& statusEndpoint() { return *UDP_EthernetStatus; }
  // Sends a datagram to the bootloader's group out of the interface its status replies come in on, so that
  // capture, release, a new address and the program blocks reach a module that is not on the default route.
  void sendToBootloader(UdpEndpoint& endpoint, const QByteArray& datagram) const;

  void Timer_EthernetDiscover_Timer();
  void Timer_EthernetStatus_Timer();
  void TimerDiscoverClear_Timer();
  void TimerEthernetClear_Timer();

  std::unique_ptr<Timer> TimerDiscoverClear;
  std::unique_ptr<Timer> Timer_EthernetDiscover;
  std::unique_ptr<Timer> Timer_EthernetStatus;
  std::unique_ptr<Timer> TimerEthernetClear;
  std::unique_ptr<UdpEndpoint> UDP_EthernetDiscover;
  std::unique_ptr<UdpEndpoint> UDP_EthernetStatus;

 Q_SIGNALS:
  void changed();
  // A status reply has been shown; the bootloader controls act on it next.
  void statusReplied();
  // A second without a status reply.
  void bootloaderLost();
  void startupProblem(const QString& text);

 private:
  void onDiscoveryReply(const Datagram& datagram);
  void onStatusReply(const Datagram& datagram);
  void showStatus(const ethernet::StatusReply& reply);
  // Sends the datagram to the target, and out of each other interface that can broadcast or multicast.
  void sendEverywhere(UdpEndpoint& endpoint, const QByteArray& datagram, const QHostAddress& host, quint16 port);
  QString pcAddress(const Datagram& datagram) const;
  void bind(UdpEndpoint& endpoint, const QString& name);

  const NetworkInterfaces& network_;
  EthernetTargets targets_;
  EthernetState state_;
  QString statusBase_ = EthernetState::NoCommunication;
  QStringList statusCodes_;
  QSet<QString> answeredThisRound_;  // status replies already shown since the last request
};

}  // namespace strovane
