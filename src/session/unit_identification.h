#pragma once

#include "serial/processor_identity.h"
#include "serial/processor_panels.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace strovane {

class PanelCommands;
class PortRelease;
class PortSelection;
class Timer;
class TimerFactory;

// Who is on the line: the unit polled, as Poll Start does (the reply rules ask for the versions by themselves), until
// both processors have said what they are (the relay running with its firmware version, or in its bootloader; the
// display running, or in its bootloader), or until AnswerTimeout. Then the polling stops and the port is let go
// (PortRelease). The port is the caller's to open.
class UnitIdentification : public QObject {
  Q_OBJECT
 public:
  // How long both processors have to make themselves known.
  static constexpr std::chrono::milliseconds AnswerTimeout{3000};

  enum class Ending {
    Identified,     // both processors known
    NoAnswer,       // neither answered
    OneSilent,      // `silent` did not answer
    Interrupted,
  };
  struct Outcome {
    Ending ending = Ending::Interrupted;
    Processor silent = Processor::Relay;
    PanelState relay;
    PanelState display;
    ProcessorIdentity ids;
    std::chrono::milliseconds waited{0};
  };

  UnitIdentification(ProcessorPanels& panels, PanelCommands& commands, PortRelease& release, PortSelection& ports,
                     TimerFactory& timers, QObject* parent = nullptr);
  ~UnitIdentification() override;

  void start();
  // Stops at once: nothing more is asked of the unit, and the port is closed.
  void interrupt();
  bool running() const { return running_; }

 Q_SIGNALS:
  void finished(const strovane::UnitIdentification::Outcome& outcome);

 private:
  void check();
  void timedOut();
  void end(Ending ending, Processor silent = Processor::Relay);

  ProcessorPanels& panels_;
  PanelCommands& commands_;
  PortRelease& release_;
  PortSelection& ports_;
  std::unique_ptr<Timer> answerTimeout_;
  Outcome outcome_;
  bool running_ = false;
};

}  // namespace strovane
