#include "ethernet/ethernet_monitor.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "platform/network_interfaces.h"
#include "platform/timer.h"
#include "platform/udp_endpoint.h"

using namespace std::chrono_literals;

namespace strovane {
namespace {
constexpr auto DiscoverInterval = 500ms;
constexpr auto StatusInterval = 500ms;
constexpr auto ClearInterval = 1000ms;
}  // namespace

EthernetMonitor::EthernetMonitor(UdpFactory& udp, TimerFactory& timers, const NetworkInterfaces& network,
                                 const EthernetTargets& targets, QObject* parent)
    : QObject(parent),
      TimerDiscoverClear(timers.create(ClearInterval)),
      Timer_EthernetDiscover(timers.create(DiscoverInterval)),
      Timer_EthernetStatus(timers.create(StatusInterval)),
      TimerEthernetClear(timers.create(ClearInterval)),
      UDP_EthernetDiscover(udp.create()),
      UDP_EthernetStatus(udp.create()),
      network_(network),
      targets_(targets) {
  connect(Timer_EthernetDiscover.get(), &Timer::timeout, this, &EthernetMonitor::Timer_EthernetDiscover_Timer);
  connect(Timer_EthernetStatus.get(), &Timer::timeout, this, &EthernetMonitor::Timer_EthernetStatus_Timer);
  connect(TimerDiscoverClear.get(), &Timer::timeout, this, &EthernetMonitor::TimerDiscoverClear_Timer);
  connect(TimerEthernetClear.get(), &Timer::timeout, this, &EthernetMonitor::TimerEthernetClear_Timer);
  connect(UDP_EthernetDiscover.get(), &UdpEndpoint::datagramReceived, this, &EthernetMonitor::onDiscoveryReply);
  connect(UDP_EthernetStatus.get(), &UdpEndpoint::datagramReceived, this, &EthernetMonitor::onStatusReply);
}

EthernetMonitor::~EthernetMonitor() = default;

void EthernetMonitor::bind(UdpEndpoint& endpoint, const QString& name) {
  if (endpoint.isBound())
    endpoint.close();
  if (!endpoint.bind(0))
    Q_EMIT startupProblem(QStringLiteral("The Ethernet ") + name + QStringLiteral(" socket could not be opened (") +
                          endpoint.errorString() + QStringLiteral("): the Ethernet module will not be seen."));
}

void EthernetMonitor::start() {
  bind(*UDP_EthernetStatus, QStringLiteral("status"));
  bind(*UDP_EthernetDiscover, QStringLiteral("discovery"));
  for (auto* t : {TimerDiscoverClear.get(), Timer_EthernetDiscover.get(), Timer_EthernetStatus.get(), TimerEthernetClear.get()})
    t->start();
}

void EthernetMonitor::sendEverywhere(UdpEndpoint& endpoint, const QByteArray& datagram, const QHostAddress& host,
                                     quint16 port) {
  endpoint.sendTo(datagram, host, port);  // send errors are of no interest: the labels fall back by themselves
  const bool broadcast = host.isBroadcast();
  if (!broadcast && !host.isMulticast())
    return;
  const auto interfaces = network_.upIpv4();
  for (const NetworkInterface& i : interfaces)
    if (!i.loopback && (broadcast ? i.canBroadcast : i.canMulticast))
      endpoint.sendVia(i.index, datagram, host, port);
}

void EthernetMonitor::sendToBootloader(UdpEndpoint& endpoint, const QByteArray& datagram) const {
  if (state_.bootloaderInterface > 0 && targets_.bootloaderHost.isMulticast())
    endpoint.sendVia(state_.bootloaderInterface, datagram, targets_.bootloaderHost, targets_.bootloaderPort);
  else
    endpoint.sendTo(datagram, targets_.bootloaderHost, targets_.bootloaderPort);
}

void EthernetMonitor::Timer_EthernetDiscover_Timer() {
  sendEverywhere(*UDP_EthernetDiscover, ethernet::discoveryRequest(), targets_.discoveryHost, targets_.discoveryPort);
}

void EthernetMonitor::Timer_EthernetStatus_Timer() {
  answeredThisRound_.clear();
  sendEverywhere(*UDP_EthernetStatus, ethernet::statusRequest(), targets_.bootloaderHost, targets_.bootloaderPort);
}

QString EthernetMonitor::pcAddress(const Datagram& datagram) const {
  // The address the module answered to is this PC's on that network; failing that, the interface's own.
  if (!datagram.destination.isNull() && !datagram.destination.isBroadcast() && !datagram.destination.isMulticast() &&
      datagram.destination != QHostAddress(QHostAddress::AnyIPv4))
    return datagram.destination.toString();
  const auto interfaces = network_.upIpv4();
  for (const NetworkInterface& i : interfaces)
    if (i.index == datagram.interfaceIndex)
      return i.ipv4.toString();
  return UDP_EthernetStatus->localAddress().toString();
}

void EthernetMonitor::onDiscoveryReply(const Datagram& datagram) {
  const auto reply = ethernet::parseDiscoveryReply(datagram.data);
  if (!reply)
    return;
  state_.pcIp = pcAddress(datagram);
  state_.ethStatus = EthernetState::Running;
  state_.ethBios = reply->netbiosName;
  state_.ethIp = datagram.sender.toString();
  state_.ethMac = reply->mac;
  TimerDiscoverClear->start();
  Q_EMIT changed();
}

void EthernetMonitor::TimerDiscoverClear_Timer() {
  if (state_.ethStatus == EthernetState::NoCommunication)
    return;
  state_.ethStatus = EthernetState::NoCommunication;
  Q_EMIT changed();
}

void EthernetMonitor::onStatusReply(const Datagram& datagram) {
  const auto reply = ethernet::parseStatusReply(datagram.data);
  if (!reply)
    return;
  // The request went out of more than one interface: a module that answers each is still one module.
  const QString answer = datagram.sender.toString() + QLatin1Char('/') + QString::fromLatin1(reply->identity.toHex());
  if (answeredThisRound_.contains(answer))
    return;
  answeredThisRound_.insert(answer);
  state_.pcIp = pcAddress(datagram);
  state_.bootloaderAddress = datagram.sender;
  state_.bootloaderInterface = datagram.interfaceIndex;
  showStatus(*reply);
  TimerEthernetClear->start();
  Q_EMIT changed();
  Q_EMIT statusReplied();
}

void EthernetMonitor::showStatus(const ethernet::StatusReply& reply) {
  if (reply.state == ethernet::reply::Running || reply.state == ethernet::reply::Captured) {
    statusBase_ = reply.state == ethernet::reply::Running ? EthernetState::Running : EthernetState::Captured;
    statusCodes_.clear();
  }
  // An unknown state adds its codes to what the line shows; only the latest few are kept, or the line would grow
  // twice a second for as long as the module answers so.
  statusCodes_.append(HexReadMany(bytes({reply.state, reply.code})));
  if (statusCodes_.size() > KeptCodeGroups)
    statusCodes_.removeFirst();
  state_.bootloadStatus = statusBase_ + QLatin1Char(' ') + statusCodes_.join(QLatin1Char(' '));
  state_.bootloadId = QStringLiteral("ID = ") + HexReadMany(bytes({quint8(reply.identity[1]), quint8(reply.identity[0])}));
  state_.BootloaderID = reply.identity;
  state_.bootloadIp = StringToDec(bytes({reply.ipv4[0], reply.ipv4[1], reply.ipv4[2], reply.ipv4[3]}), QStringLiteral("."));
}

void EthernetMonitor::TimerEthernetClear_Timer() {
  statusBase_ = EthernetState::NoCommunication;
  statusCodes_.clear();
  state_.bootloadStatus = EthernetState::NoCommunication;
  Q_EMIT changed();
  Q_EMIT bootloaderLost();
}

}  // namespace strovane
