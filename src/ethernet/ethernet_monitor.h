#pragma once

#include "ethernet/ethernet_modules.h"
#include "ethernet/ethernet_targets.h"
#include "platform/network_interfaces.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace strovane {

class Clock;
class Timer;
class TimerFactory;
class UdpEndpoint;
class UdpFactory;
struct Datagram;

// The chosen module as the "Ethernet", "Ethernet Firmware" and "Ethernet Bootload" frames show it: facts only;
// the window makes the frames' texts from them.
struct EthernetState {
  // Its application answers discovery: while it does, the serial input is set aside.
  bool applicationAnswers = false;
  // Its bootloader answers the status request; its latest answers say it holds the module captured.
  bool bootloaderAnswers = false;
  bool captured = false;
  BootloaderTarget bootloader;  // where its bootloader datagrams go; no identity before its first status answer
  std::optional<ModuleInfo> module;  // none: no module has answered yet

  // The state of this module (none: nothing chosen).
  static EthernetState of(const ModuleInfo* module);
};

// The Ethernet modules' watch: twice a second a discovery broadcast and a status request to the bootloaders'
// group, each sent the usual way and besides out of every other interface that can carry it (a laptop's cable to
// the unit is rarely its default route). Well-formed answers fill the list of modules; anything else on those
// ports (other devices, junk) is dropped at once, touching nothing. A module silent for a second shows as gone from
// the frames, and after a few seconds as gone from the list.
class EthernetMonitor : public QObject {
  Q_OBJECT
 public:
  EthernetMonitor(UdpFactory& udp, TimerFactory& timers, const NetworkInterfaces& network, const Clock& clock,
                  const EthernetTargets& targets = {}, QObject* parent = nullptr);
  ~EthernetMonitor() override;

  // Binds both sockets and starts the timers. A socket that cannot be bound is reported, and the rest goes
  // on without it.
  void start();

  // The chosen module, as the frames show it.
  const EthernetState& state() const { return state_; }
  // Every module found, and the chosen one.
  const EthernetModules& modules() const { return modules_; }
  void chooseModule(int index);
  // Status rounds so far: a round begins with each status request.
  int statusRound() const { return statusRound_; }
  // Datagrams on the discovery and status sockets that were no module's answer.
  int ignoredDatagrams() const { return ignored_; }

  // The status socket, which capture and release are sent from.
  UdpEndpoint& statusEndpoint() { return *statusSocket; }
  // Sends a datagram to a bootloader's group out of the interface its answers come in on, so that capture,
  // release, a new address and the program blocks reach a module that is not on the default route.
  void sendToBootloader(UdpEndpoint& endpoint, const QByteArray& datagram, const BootloaderTarget& target) const;

  void sendDiscovery();
  void askStatus();
  void discoveryFellSilent();
  void statusFellSilent();

  std::unique_ptr<Timer> discoveryClearTimer;
  std::unique_ptr<Timer> discoveryTimer;
  std::unique_ptr<Timer> statusTimer;
  std::unique_ptr<Timer> statusClearTimer;
  std::unique_ptr<UdpEndpoint> discoverySocket;
  std::unique_ptr<UdpEndpoint> statusSocket;

 Q_SIGNALS:
  // The frames or the list of modules changed.
  void changed();
  // The chosen module's bootloader answered; the bootloader controls act on it next.
  void statusReplied();
  // The bootloader with this identity answered a status request (once a round), chosen or not.
  void statusAnswered(const QByteArray& identity);
  // The chosen module's bootloader has been silent for a second.
  void bootloaderLost();
  // The technician chose another module.
  void moduleChosen();
  void startupProblem(const QString& text);

 private:
  void onDiscoveryReply(const Datagram& datagram);
  void onStatusReply(const Datagram& datagram);
  void ignore(const Datagram& datagram);
  // Recomputes who answers and the frames; tells of what changed.
  void update(bool listChanged);
  // Sends the datagram to the target, and out of each other interface that can broadcast or multicast.
  void sendEverywhere(UdpEndpoint& endpoint, const QByteArray& datagram, const QHostAddress& host, quint16 port);
  QString pcAddress(const Datagram& datagram) const;
  void bind(UdpEndpoint& endpoint, const QString& name);

  const NetworkInterfaces& network_;
  const Clock& clock_;
  EthernetTargets targets_;
  QList<NetworkInterface> interfaces_;  // as found at the last discovery request
  EthernetModules modules_;
  EthernetState state_;
  QSet<QString> answeredThisRound_;  // status answers already taken since the last request
  int statusRound_ = 0;
  int ignored_ = 0;
};

}  // namespace strovane
