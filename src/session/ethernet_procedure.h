#pragma once

#include "ethernet/ethernet_modules.h"
#include "ethernet/ethernet_transfer.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class Timer;
class UnitSession;

// What is done to one Ethernet module, held once for both faces: the module is found among those that answer (the
// only one, or the one named), captured when the action needs its bootloader (the capture mode left on until it
// reports itself captured), then given its new bootloader address (sent again each status round until its answers
// show it), sent the firmware (then released), or released (sent again each status round until it runs). Each step
// is the one the window's Ethernet Bootload buttons take. The Ethernet watch must be running.
class EthernetProcedure : public QObject {
  Q_OBJECT
 public:
  // Modules heard within this long are the ones to choose from ...
  static constexpr std::chrono::milliseconds ListenFor{1500};
  // ... and the module wanted has this long in all to answer.
  static constexpr std::chrono::milliseconds FindTimeout{5000};
  // How long the chosen module has to do what it was asked: be captured, take its address, be released.
  static constexpr std::chrono::milliseconds ActionTimeout{5000};

  enum class Action { Capture, SetAddress, Program, Release };
  enum class Stage { Idle, Finding, Capturing, Addressing, Sending, Releasing };
  enum class Ending {
    Done,
    NoModule,         // nothing answered within FindTimeout (none known by the name given, when one was)
    SeveralModules,   // more than one answers and none was named: `candidates` lists them
    NotCaptured,      // the capture was not taken within ActionTimeout
    AddressNotTaken,  // the status answers did not show the new address within ActionTimeout
    TransferFailed,   // the transfer stopped: `transfer` says where and why
    NotReleased,      // the module did not report itself running within ActionTimeout of release
    Interrupted,
  };
  struct Request {
    Action action = Action::Capture;
    QString module;  // its address, NetBIOS name, MAC or Bootload ID; empty: the only one that answers
    std::array<quint8, 4> address{};  // SetAddress
    QString image;                    // Program; empty: the image found in the image folders
  };
  struct Outcome {
    Ending ending = Ending::Interrupted;
    Action action = Action::Capture;
    std::optional<ModuleInfo> module;  // the module acted on, as last heard
    QList<ModuleInfo> candidates;      // SeveralModules
    TransferOutcome transfer;          // Program: the transfer's end
    bool wasRunning = false;           // Release: the module was not captured; its application ran already
    std::chrono::milliseconds waited{0};
    bool completed() const { return ending == Ending::Done; }
  };

  explicit EthernetProcedure(UnitSession& session, QObject* parent = nullptr);
  ~EthernetProcedure() override;

  // Starts the action; false (nothing done) while one runs.
  bool start(const Request& request);
  // Stops the action under way; it ends Interrupted (mid-transfer: the transfer's outcome says where).
  void interrupt();
  bool running() const { return stage_ != Stage::Idle; }
  // The module acted on; none before it is chosen.
  const ModuleInfo* module() const;

 Q_SIGNALS:
  void stageChanged(strovane::EthernetProcedure::Stage stage);
  void moduleChosen(const strovane::ModuleInfo& module);
  void progress(int sent, int total);
  void finished(const strovane::EthernetProcedure::Outcome& outcome);

 private:
  void enter(Stage stage, std::chrono::milliseconds timeout);
  void onTimeout();
  void chooseModule();
  void onStatusReplied();
  void onChanged();
  void captured();
  void onTransferFinished(const TransferOutcome& outcome);
  void release();
  void end(Ending ending);

  UnitSession& session_;
  std::unique_ptr<Timer> stageTimeout_;
  Stage stage_ = Stage::Idle;
  Request request_;
  Outcome outcome_;
  std::chrono::milliseconds listened_{0};
  bool interrupted_ = false;
};

}  // namespace strovane
