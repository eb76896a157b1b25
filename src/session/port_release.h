#pragma once

#include <QObject>

#include <chrono>
#include <memory>

namespace strovane {

class PanelCommands;
class PortSelection;
class SerialPort;
class Timer;
class TimerFactory;

// How a procedure of the command line lets the unit's port go: the polling stopped when asked, what is queued sent,
// and the port closed a moment later, so that the last message leaves and is taken in first (closing gives the port
// back the settings it was found with, the line speed among them). A port closed already is let go at once.
class PortRelease : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds CloseGap{200};

  PortRelease(PanelCommands& commands, PortSelection& ports, SerialPort& port, TimerFactory& timers,
              QObject* parent = nullptr);
  ~PortRelease() override;

  void start(bool stopPolling);

 Q_SIGNALS:
  void closed();

 private:
  void close();

  PanelCommands& commands_;
  PortSelection& ports_;
  SerialPort& port_;
  std::unique_ptr<Timer> gap_;
};

}  // namespace strovane
