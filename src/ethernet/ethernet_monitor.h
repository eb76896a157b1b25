#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace strovane {

class Timer;
class TimerFactory;
class UdpEndpoint;
class UdpFactory;

// The Ethernet module's discovery and status watch: the four timers that run for the life of the window and
// the status socket they send from.
class EthernetMonitor : public QObject {
  Q_OBJECT
 public:
  EthernetMonitor(UdpFactory& udp, TimerFactory& timers, QObject* parent = nullptr);
  ~EthernetMonitor() override;

  // Binds the status socket and starts the timers. A socket that cannot be bound is reported, and the
  // rest goes on without it.
  void start();

  std::unique_ptr<Timer> TimerDiscoverClear;
  std::unique_ptr<Timer> Timer_EthernetDiscover;
  std::unique_ptr<Timer> Timer_EthernetStatus;
  std::unique_ptr<Timer> TimerEthernetClear;
  std::unique_ptr<UdpEndpoint> UDP_EthernetStatus;

 Q_SIGNALS:
  void startupProblem(const QString& text);
};

}  // namespace strovane
