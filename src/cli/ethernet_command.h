#pragma once

#include "cli/command.h"
#include "ethernet/ethernet_transfer.h"

#include <QHostAddress>

#include <array>
#include <chrono>
#include <memory>

namespace strovane {
class Timer;
struct ModuleInfo;
}  // namespace strovane

namespace strovane::cli {

// `strovane ethernet discover|capture|set-ip|program|release`: the window's Ethernet frames. The watch runs as in
// the window (discovery and status twice a second); the modules heard in the first moments are listed, and one is
// chosen: the only one, or the one --module names. Then, on that module alone: capture (the Capture button left on
// until its bootloader reports itself captured), a new bootloader address (sent until the status answers show it),
// the firmware transfer (then Release), or Release (sent until the module runs again).
class EthernetCommand : public Command {
  Q_OBJECT
 public:
  // Modules heard within this long are the ones to choose from ...
  static constexpr std::chrono::milliseconds ListenFor{1500};
  // ... and the module wanted has this long in all to answer.
  static constexpr std::chrono::milliseconds FindTimeout{5000};
  // How long the chosen module has to do what it was asked: be captured, take its address, be released.
  static constexpr std::chrono::milliseconds ActionTimeout{5000};

  explicit EthernetCommand(const CommandContext& context, QObject* parent = nullptr);
  ~EthernetCommand() override;

  void start() override;
  void interrupt() override;

 private:
  enum class Stage { Listening, Capturing, Addressing, Sending, Releasing, Done };

  bool checkArguments();
  void timedOut();
  void listDiscovered();
  void chooseModule();
  void onStatusReplied();
  void onChanged();
  void captured();
  void startTransfer();
  void onTransferFinished(const TransferOutcome& outcome);
  void release();
  void waitFor(Stage stage);
  const ModuleInfo* module() const;
  QString moduleName() const;
  void end(ExitCode code, const QString& text, QJsonObject figures = {});

  std::unique_ptr<Timer> stageTimeout_;
  Stage stage_ = Stage::Listening;
  std::chrono::milliseconds listened_{0};
  std::array<quint8, 4> newAddress_{};
  TransferOutcome transferred_;
  bool interrupted_ = false;
};

// What a module is known by, as discover lists it; --module names it by its address, NetBIOS name, MAC or Bootload ID.
QJsonObject moduleFacts(const ModuleInfo& module);
bool moduleMatches(const ModuleInfo& module, const QString& given);

}  // namespace strovane::cli
