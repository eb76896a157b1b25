/*
 * Watches the Ethernet modules by sending requests on timers and feeding the parsed answers into
 * an EthernetModules list. Each discovery or status timer tick sends a request. Each well-formed
 * answer updates the list and restarts the chosen module's clear timer. update() ages the list and
 * rebuilds state_ from the chosen module. Nothing is sent or received until start() has bound the
 * sockets and started the timers.
 */
#include "ethernet/ethernet_monitor.h"

#include "ethernet/datagrams.h"
#include "platform/clock.h"
#include "platform/timer.h"
#include "platform/udp_endpoint.h"

#include <QLoggingCategory>

// Below info level by default, so the debug lines written by ignore() show only when this category
// is enabled.
Q_LOGGING_CATEGORY(lcMonitor, "strovane.ethernet.monitor", QtInfoMsg)

using namespace std::chrono_literals;

namespace strovane {
namespace {
// Each request goes out twice a second. ClearInterval matches EthernetModules::AnswersWithin, so a
// clear timer that every answer restarts fires only after a full second of silence.
constexpr auto DiscoverInterval = 500ms;
constexpr auto StatusInterval = 500ms;
constexpr auto ClearInterval = 1000ms;
}  // namespace

EthernetState EthernetState::of(const ModuleInfo* module) {
  EthernetState s;
  if (!module)
    return s;
  s.applicationAnswers = module->applicationAnswers;
  s.bootloaderAnswers = module->bootloaderAnswers;
  s.captured = module->captured();
  s.bootloader = module->target();
  s.module = *module;
  return s;
}

// The constructor only creates the timers and sockets and wires each timer to its send or silence
// handler and each socket to its parser. Binding and starting wait for start().
EthernetMonitor::EthernetMonitor(UdpFactory& udp, TimerFactory& timers, const NetworkInterfaces& network,
                                 const Clock& clock, const EthernetTargets& targets, QObject* parent)
    : QObject(parent),
      discoveryClearTimer(timers.create(ClearInterval)),
      discoveryTimer(timers.create(DiscoverInterval)),
      statusTimer(timers.create(StatusInterval)),
      statusClearTimer(timers.create(ClearInterval)),
      discoverySocket(udp.create()),
      statusSocket(udp.create()),
      network_(network),
      clock_(clock),
      targets_(targets) {
  connect(discoveryTimer.get(), &Timer::timeout, this, &EthernetMonitor::sendDiscovery);
  connect(statusTimer.get(), &Timer::timeout, this, &EthernetMonitor::askStatus);
  connect(discoveryClearTimer.get(), &Timer::timeout, this, &EthernetMonitor::discoveryFellSilent);
  connect(statusClearTimer.get(), &Timer::timeout, this, &EthernetMonitor::statusFellSilent);
  connect(discoverySocket.get(), &UdpEndpoint::datagramReceived, this, &EthernetMonitor::onDiscoveryReply);
  connect(statusSocket.get(), &UdpEndpoint::datagramReceived, this, &EthernetMonitor::onStatusReply);
}

EthernetMonitor::~EthernetMonitor() = default;

void EthernetMonitor::bind(UdpEndpoint& endpoint, const QString& name) {
  // A second start() closes the old socket before binding again. Port 0 lets the system pick a
  // free port, and the answers come back to that port.
  if (endpoint.isBound())
    endpoint.close();
  if (!endpoint.bind(0))
    Q_EMIT startupProblem(QStringLiteral("The Ethernet ") + name + QStringLiteral(" socket could not be opened (") +
                          endpoint.errorString() + QStringLiteral("): the Ethernet module will not be seen."));
}

void EthernetMonitor::start() {
  // The interfaces are looked up before the first send, so the very first round already goes out
  // of every interface.
  interfaces_ = network_.upIpv4();
  bind(*statusSocket, QStringLiteral("status"));
  bind(*discoverySocket, QStringLiteral("discovery"));
  for (auto* t : {discoveryClearTimer.get(), discoveryTimer.get(), statusTimer.get(), statusClearTimer.get()})
    t->start();
}

void EthernetMonitor::chooseModule(int index) {
  // Choosing the entry already chosen does nothing and emits nothing. Any other choice republishes
  // state_, because the frames now show another module.
  if (index == modules_.chosenIndex())
    return;
  modules_.choose(index);
  update(true);
  Q_EMIT moduleChosen();
}

void EthernetMonitor::sendEverywhere(UdpEndpoint& endpoint, const QByteArray& datagram, const QHostAddress& host,
                                     quint16 port) {
  // The datagram always goes out once the usual way. Only a broadcast or multicast is repeated out
  // of each non-loopback interface able to carry it. Unicast is sent once.
  endpoint.sendTo(datagram, host, port);  // send errors are of no interest: the labels fall back by themselves
  const bool broadcast = host.isBroadcast();
  if (!broadcast && !host.isMulticast())
    return;
  for (const NetworkInterface& i : interfaces_)
    if (!i.loopback && (broadcast ? i.canBroadcast : i.canMulticast))
      endpoint.sendVia(i.index, datagram, host, port);
}

void EthernetMonitor::sendToBootloader(UdpEndpoint& endpoint, const QByteArray& datagram, const BootloaderTarget& target) const {
  // A known interface and a multicast group send the datagram out of that interface. Otherwise the
  // routing table chooses, which is what interfaceIndex 0 means.
  if (target.interfaceIndex > 0 && targets_.bootloaderHost.isMulticast())
    endpoint.sendVia(target.interfaceIndex, datagram, targets_.bootloaderHost, targets_.bootloaderPort);
  else
    endpoint.sendTo(datagram, targets_.bootloaderHost, targets_.bootloaderPort);
}

// The machine's interfaces are looked up once a round, not for every datagram: a cable plugged in shows within half
// a second, and a busy network costs no look-ups.
void EthernetMonitor::sendDiscovery() {
  interfaces_ = network_.upIpv4();
  sendEverywhere(*discoverySocket, ethernet::discoveryRequest(), targets_.discoveryHost, targets_.discoveryPort);
}

void EthernetMonitor::askStatus() {
  // Each request opens a new round, and clearing the set lets every module be taken once more.
  // update(false) ages the list even when no module answers at all.
  ++statusRound_;
  answeredThisRound_.clear();
  sendEverywhere(*statusSocket, ethernet::statusRequest(), targets_.bootloaderHost, targets_.bootloaderPort);
  update(false);
}

QString EthernetMonitor::pcAddress(const Datagram& datagram) const {
  // The address the module answered to is this PC's on that network; failing that, the interface's own.
  if (!datagram.destination.isNull() && !datagram.destination.isBroadcast() && !datagram.destination.isMulticast() &&
      datagram.destination != QHostAddress(QHostAddress::AnyIPv4))
    return datagram.destination.toString();
  for (const NetworkInterface& i : interfaces_)
    if (i.index == datagram.interfaceIndex)
      return i.ipv4.toString();
  return statusSocket->localAddress().toString();
}

void EthernetMonitor::ignore(const Datagram& datagram) {
  // The datagram is counted and dropped, and the module list is not touched.
  ++ignored_;
  qCDebug(lcMonitor) << "not a module's answer:" << datagram.data.size() << "bytes from" << datagram.sender;
}

void EthernetMonitor::onDiscoveryReply(const Datagram& datagram) {
  const auto reply = ethernet::parseDiscoveryReply(datagram.data);
  if (!reply)
    return ignore(datagram);
  const int index = modules_.discoveryAnswer(datagram.sender, datagram.interfaceIndex, pcAddress(datagram), *reply,
                                             clock_.monotonicNow());
  // Only the chosen module's answers restart its clear timer, so answers from other modules cannot
  // keep it from firing.
  if (index == modules_.chosenIndex())
    discoveryClearTimer->start();
  update(true);
}

void EthernetMonitor::discoveryFellSilent() { update(false); }

void EthernetMonitor::onStatusReply(const Datagram& datagram) {
  const auto reply = ethernet::parseStatusReply(datagram.data);
  if (!reply)
    return ignore(datagram);
  // The request went out of more than one interface: a module that answers each is still one module.
  const QString answer = datagram.sender.toString() + QLatin1Char('/') + QString::fromLatin1(reply->identity.toHex());
  if (answeredThisRound_.contains(answer))
    return;
  answeredThisRound_.insert(answer);
  const int index = modules_.statusAnswer(datagram.sender, datagram.interfaceIndex, pcAddress(datagram), *reply,
                                          clock_.monotonicNow(), statusRound_);
  // The index is the one statusAnswer() returns, which already accounts for entries merged because
  // they share an identity.
  const bool chosen = index == modules_.chosenIndex();
  if (chosen)
    statusClearTimer->start();
  update(true);
  // statusAnswered fires for every module's answer, statusReplied only for the chosen module's.
  Q_EMIT statusAnswered(reply->identity);
  if (chosen)
    Q_EMIT statusReplied();
}

void EthernetMonitor::statusFellSilent() {
  update(false);
  // update() runs first so that bootloaderAnswers reflects the second of silence. A silent timer
  // of a module whose bootloader still counts as answering emits nothing.
  if (!state_.bootloaderAnswers)
    Q_EMIT bootloaderLost();
}

void EthernetMonitor::update(bool listChanged) {
  // refresh() runs on every call, so the clock ages every module. state_ is rebuilt and changed()
  // emitted only when the caller reports a change or refresh() finds one.
  const bool refreshed = modules_.refresh(clock_.monotonicNow());
  if (!listChanged && !refreshed)
    return;
  // state_ holds its own copy of the module, so it stays valid when the list later removes or
  // reorders entries.
  state_ = EthernetState::of(modules_.chosen());
  Q_EMIT changed();
}

}  // namespace strovane

#include "moc_ethernet_monitor.cpp"
