#pragma once

#include "cli/command.h"
#include "cli/port_argument.h"

#include <chrono>
#include <memory>

namespace strovane {
class Timer;
}

namespace strovane::cli {

// `strovane identify`: polls the unit, as Poll Start does, until both processors have said what they are (the reply
// rules ask for the versions by themselves), then prints both panels.
class IdentifyCommand : public Command {
  Q_OBJECT
 public:
  // How long both processors have to make themselves known.
  static constexpr std::chrono::milliseconds AnswerTimeout{3000};

  explicit IdentifyCommand(const CommandContext& context, QObject* parent = nullptr);
  ~IdentifyCommand() override;

  void start() override;
  void interrupt() override;

 private:
  void check();
  void timedOut();
  void report(ExitCode code, const QString& text);

  std::unique_ptr<Timer> answerTimeout_;
  PortChoice port_;
};

}  // namespace strovane::cli
