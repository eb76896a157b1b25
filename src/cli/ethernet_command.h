#pragma once

#include "cli/command.h"
#include "session/ethernet_procedure.h"

#include <QHostAddress>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace strovane {
class Timer;
struct ModuleInfo;
}  // namespace strovane

namespace strovane::cli {

// `strovane ethernet discover|capture|set-ip|program|release`: the window's Ethernet frames. The watch runs as in
// the window (discovery and status twice a second). discover lists the modules heard within --seconds; the others
// are the session's Ethernet procedure on one module (the only one, or the one --module names), rendered here.
class EthernetCommand : public Command {
  Q_OBJECT
 public:
  explicit EthernetCommand(const CommandContext& context, QObject* parent = nullptr);
  ~EthernetCommand() override;

  void start() override;
  void interrupt() override;

 private:
  bool checkArguments();
  void listDiscovered();
  void onModuleFound(const ModuleInfo& module);
  void onStep(ModuleUpdateState::Step step);
  void onFinished(const EthernetProcedure::Outcome& outcome);
  void finishWith(const ModuleUpdateState& update, ExitCode code, const QString& text, QJsonObject figures = {});

  std::unique_ptr<Timer> listenTimer_;
  EthernetProcedure::Request request_;
};

// The Ethernet image `given` names (empty: the one the window sends), checked; or why it cannot be sent, and the exit
// code that says so.
struct CheckedEthernetImage {
  std::optional<QByteArray> bytes;
  ExitCode refusal = ExitCode::Done;
  QString problem;
};
CheckedEthernetImage checkEthernetImage(const QString& given, const QStringList& imageFolders);

// What a module is known by, as discover lists it; --module names it by its address, NetBIOS name, MAC or Bootload ID.
QJsonObject moduleFacts(const ModuleInfo& module);

}  // namespace strovane::cli
