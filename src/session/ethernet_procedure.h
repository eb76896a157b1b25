#pragma once

#include "ethernet/module_update.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <memory>

namespace strovane {

class Clock;
class EthernetMonitor;
class EthernetTransfer;
class Timer;
class TimerFactory;

// One Ethernet module's update as both faces ask for it, on the session's transfer: the module is found among those
// that answer (the only one, or the one named), then updated by the plan of the action asked for (ModuleUpdate). The
// window's Program button sends the image to the chosen module as it stands. The Ethernet watch must be running.
class EthernetProcedure : public QObject {
  Q_OBJECT
 public:
  enum class Action { Capture, SetAddress, Program, Release, SendToChosen };
  struct Request {
    Action action = Action::Capture;
    QString module;  // its address, NetBIOS name, MAC or Bootload ID; empty: the only one that answers
    std::array<quint8, 4> address{};  // SetAddress
    QByteArray image;                 // Program: one EthernetTransfer::checkImage() has accepted
  };
  struct Outcome {
    Action action = Action::Capture;
    ModuleUpdateState update;      // the module acted on and how it ended (not found, several answer included)
    QList<ModuleInfo> candidates;  // several answer: the modules that do
    std::chrono::milliseconds waited{0};  // not found: how long it was listened for
    bool completed() const { return update.succeeded(); }
  };

  EthernetProcedure(EthernetMonitor& monitor, EthernetTransfer& transfer, TimerFactory& timers, const Clock& clock,
                    QObject* parent = nullptr);
  ~EthernetProcedure() override;

  // Starts the action; false (nothing done) while one runs, or while the transfer is busy.
  bool start(const Request& request);
  // Stops the action under way; it ends Interrupted (mid-transfer: the transfer's outcome says where).
  void interrupt();
  bool running() const { return running_; }

 Q_SIGNALS:
  void moduleFound(const strovane::ModuleInfo& module);
  void stepChanged(strovane::ModuleUpdateState::Step step);
  void progress(int sent, int total);
  void finished(const strovane::EthernetProcedure::Outcome& outcome);

 private:
  void onListened();
  void run(const ModuleInfo& module);
  void end(ModuleUpdateState::Result result);

  EthernetMonitor& monitor_;
  EthernetTransfer& transfer_;
  TimerFactory& timers_;
  const Clock& clock_;
  std::unique_ptr<Timer> listenTimer_;
  std::unique_ptr<ModuleUpdate> update_;
  Request request_;
  Outcome outcome_;
  ModuleUpdateState::Step step_ = ModuleUpdateState::Step::Waiting;
  bool running_ = false;
};

}  // namespace strovane
