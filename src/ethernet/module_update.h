#pragma once

#include "ethernet/ethernet_modules.h"
#include "ethernet/ethernet_transfer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class Clock;
class EthernetMonitor;
class Timer;
class TimerFactory;

// What is done to one module, step by step: taken into its bootloader, given a new bootloader address, sent the
// image, released. Each face asks for the steps it needs: the command line's capture only the first, its release only
// the last, the window's Program button only the image to the module as it stands.
struct ModulePlan {
  bool capture = true;
  std::optional<std::array<quint8, 4>> address;
  bool send = true;
  bool release = true;

  static ModulePlan captureOnly() { return {true, std::nullopt, false, false}; }
  static ModulePlan newAddress(const std::array<quint8, 4>& address) { return {true, address, false, false}; }
  static ModulePlan program() { return {}; }
  static ModulePlan releaseOnly() { return {false, std::nullopt, false, true}; }
  static ModulePlan sendOnly() { return {false, std::nullopt, true, false}; }
};

// One module's update as it stands: what it is known by, how far it has got and how it ended.
struct ModuleUpdateState {
  enum class Step { Waiting, Capturing, Addressing, Sending, Releasing, Ended };
  enum class Result {
    Pending,
    Done,               // every step of the plan was taken
    NotFound,           // nothing known by the name given answered
    SeveralAnswer,      // the name given names more than one module
    SharedIdentity,     // another module present answers with the same bootloader identity: `sharedWith`
    NotCaptured,        // the capture was not taken within the time allowed
    AddressNotTaken,    // the status answers did not show the new address within the time allowed
    NoBootloader,       // the image was to go to a module whose bootloader has not answered
    NoAcknowledgement,  // the transfer stopped for want of an acknowledgement (on both tries, when it captured)
    NotReleased,        // the module did not report itself running once released
    Interrupted,
  };

  QString asked;      // as the list of modules named it; empty when every module that answers was taken
  ModuleInfo module;  // as last heard; no address when none was found
  ModulePlan plan;
  Step step = Step::Waiting;
  Result result = Result::Pending;
  int tries = 0;      // transfers begun, the retry included
  int sent = 0;       // blocks sent of the latest try
  int total = 0;      // blocks in the image
  TransferOutcome transfer;  // the latest transfer's end
  std::optional<ModuleInfo> sharedWith;  // SharedIdentity: the other module
  bool bootloaderAnswered = false;  // NotCaptured: its bootloader answered, but did not take the capture
  bool wasRunning = false;  // a release found its application running already
  std::chrono::milliseconds took{0};  // from its start to its end
  std::chrono::milliseconds waited{0};  // NotCaptured, AddressNotTaken, NotReleased: how long it was waited for
  bool leftCaptured = false;  // it ended with its bootloader holding it captured (interrupted, or the transfer failed)

  bool ended() const { return step == Step::Ended; }
  bool succeeded() const { return result == Result::Done; }
};

// Updates one module by a plan: captures its bootloader (the capture sent each status round until its answers say it
// is captured), gives it its new address (sent each status round until its answers show it), sends it the image
// through the transfer given, then releases it (sent each status round until it runs). A transfer that stops for want
// of an acknowledgement is begun once more from the capture when the plan captured the module itself; a second stop
// ends it. The module is followed by its bootloader's identity, whatever address its answers come from; a module
// whose identity another module present shares is not acted on, since every datagram would reach both.
class ModuleUpdate : public QObject {
  Q_OBJECT
 public:
  // How long the module has to be captured, to take its address, and to report itself running once released.
  static constexpr std::chrono::milliseconds ActionTimeout{5000};
  static constexpr int Tries = 2;

  ModuleUpdate(EthernetMonitor& monitor, EthernetTransfer& transfer, TimerFactory& timers, const Clock& clock,
               ModuleUpdateState state, QObject* parent = nullptr);
  ~ModuleUpdate() override;

  const ModuleUpdateState& state() const { return state_; }
  // Takes the plan's first step; `image` is one checkImage() has accepted (none when the plan sends nothing).
  void start(const QByteArray& image = {});
  // Stops where it stands: a transfer under way stops, nothing more is sent, and the state says whether the module
  // was left captured.
  void interrupt();
  // Ends it unstarted with `result` (not found, several answer, a shared identity).
  void endUnstarted(ModuleUpdateState::Result result);

 Q_SIGNALS:
  void changed();
  void finished();

 private:
  void onStatusAnswered(const QByteArray& identity);
  void statusAnswered();
  void nextAfter(ModuleUpdateState::Step done);
  void capture();
  void address();
  void send();
  void release();
  void onTransferFinished(const TransferOutcome& outcome);
  void onTimeout();
  void refreshModule();
  bool sharedIdentity();
  void end(ModuleUpdateState::Result result);
  void sendToModule(const QByteArray& datagram);
  void enter(ModuleUpdateState::Step step, std::chrono::milliseconds timeout);

  EthernetMonitor& monitor_;
  EthernetTransfer& transfer_;
  const Clock& clock_;
  std::unique_ptr<Timer> timeout_;
  ModuleUpdateState state_;
  QByteArray image_;
  std::optional<Clock::Monotonic::time_point> startedAt_;
  int lastRound_ = -1;  // the status round of the last datagram that asks for what is not yet seen
  bool interrupted_ = false;
};

}  // namespace strovane
