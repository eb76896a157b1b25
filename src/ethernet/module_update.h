#pragma once

#include "ethernet/ethernet_modules.h"
#include "ethernet/ethernet_transfer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class Clock;
class EthernetMonitor;
class Timer;
class TimerFactory;
class UdpEndpoint;

// A rack update's time as it is shown: seconds to a tenth ("6.3").
QString secondsText(std::chrono::milliseconds took);

// One module of a rack update as it stands: what it is known by, how far it has got and how it ended.
struct ModuleUpdateState {
  enum class Step { Waiting, Capturing, Sending, Releasing, Ended };
  enum class Result {
    Pending,
    Programmed,
    NotFound,           // nothing known by the name given answered
    SeveralAnswer,      // the name given names more than one module
    NotCaptured,        // the capture was not taken within the time allowed
    NoAcknowledgement,  // the transfer stopped for want of an acknowledgement, on both tries
    NotReleased,        // the firmware went, but the module did not report itself running
    Interrupted,
  };

  QString asked;      // as the list of modules named it; empty when every module that answers was taken
  ModuleInfo module;  // as last heard; no address when none was found
  Step step = Step::Waiting;
  Result result = Result::Pending;
  int tries = 0;      // transfers begun, the retry included
  int sent = 0;       // blocks sent of the latest try
  int total = 0;      // blocks in the image
  QString problem;    // where and why a transfer stopped, in words
  std::chrono::milliseconds took{0};  // from its capture to its end
  bool leftCaptured = false;  // it ended with its bootloader holding it captured (interrupted, or the transfer failed)

  bool ended() const { return step == Step::Ended; }
  bool succeeded() const { return result == Result::Programmed; }
  // "STROVANE-PDU 192.168.1.50", or the name asked for when none answered to it.
  QString name() const;
  // How it stands or ended, in a few words: "sending 120 of 400", "programmed", "no reply at block 3 of 10, tried
  // twice".
  QString statusText() const;
  // The result as a word for scripts: "programmed", "not_found", "no_acknowledgement", ...
  QString resultKey() const;
};

// Updates one module of a rack: captures its bootloader (the capture sent each status round until its answers say it
// is captured), sends it the image over the shared program socket, then releases it (sent each status round until it
// runs). A transfer that stops for want of an acknowledgement is begun once more from the capture; a second stop
// ends it. Its own Ethernet transfer is bound to its module alone; the rack's other transfers go on beside it.
class ModuleUpdate : public QObject {
  Q_OBJECT
 public:
  // How long the module has to be captured, and to report itself running once released.
  static constexpr std::chrono::milliseconds ActionTimeout{5000};
  static constexpr int Tries = 2;
  static constexpr int CaptureRepeats = 3;

  ModuleUpdate(EthernetMonitor& monitor, UdpEndpoint& programSocket, TimerFactory& timers, const Clock& clock,
               ModuleUpdateState state, QObject* parent = nullptr);
  ~ModuleUpdate() override;

  const ModuleUpdateState& state() const { return state_; }
  // Begins with the capture; `image` is one checkImage() has accepted.
  void start(const QByteArray& image);
  // The watch heard its module's bootloader.
  void statusAnswered();
  // Stops where it stands: a transfer under way stops, nothing more is sent, and the state says whether the module
  // was left captured.
  void interrupt();
  // Ends it unstarted with `result` (not found, several answer).
  void endUnstarted(ModuleUpdateState::Result result);

 Q_SIGNALS:
  void changed();
  void finished();

 private:
  void capture();
  void onTransferFinished(const TransferOutcome& outcome);
  void onTimeout();
  void refreshModule();
  void end(ModuleUpdateState::Result result);
  void sendToModule(const QByteArray& datagram);

  EthernetMonitor& monitor_;
  const Clock& clock_;
  EthernetTransfer transfer_;
  std::unique_ptr<Timer> timeout_;
  ModuleUpdateState state_;
  QByteArray image_;
  std::optional<Clock::Monotonic::time_point> startedAt_;
  int lastRound_ = -1;  // the status round of the last capture or release sent
  bool interrupted_ = false;
};

}  // namespace strovane
