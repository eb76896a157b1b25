#include "ethernet/ethernet_monitor.h"

#include "platform/timer.h"
#include "platform/udp_endpoint.h"

using namespace std::chrono_literals;

namespace strovane {
namespace {
constexpr auto DiscoverInterval = 500ms;
constexpr auto StatusInterval = 500ms;
constexpr auto ClearInterval = 1000ms;
}  // namespace

EthernetMonitor::EthernetMonitor(UdpFactory& udp, TimerFactory& timers, QObject* parent)
    : QObject(parent),
      TimerDiscoverClear(timers.create(ClearInterval)),
      Timer_EthernetDiscover(timers.create(DiscoverInterval)),
      Timer_EthernetStatus(timers.create(StatusInterval)),
      TimerEthernetClear(timers.create(ClearInterval)),
      UDP_EthernetStatus(udp.create()) {}

EthernetMonitor::~EthernetMonitor() = default;

void EthernetMonitor::start() {
  for (auto* t : {TimerDiscoverClear.get(), Timer_EthernetDiscover.get(), Timer_EthernetStatus.get(), TimerEthernetClear.get()})
    t->start();
  if (UDP_EthernetStatus->isBound())
    UDP_EthernetStatus->close();
  if (!UDP_EthernetStatus->bind(0))
    Q_EMIT startupProblem(QStringLiteral("The Ethernet status socket could not be opened (") + UDP_EthernetStatus->errorString() +
                          QStringLiteral("): the Ethernet bootloader will not be seen."));
}

}  // namespace strovane
