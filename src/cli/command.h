#pragma once

#include "cli/command_line.h"
#include "cli/exit_code.h"
#include "cli/output.h"

#include <QJsonObject>
#include <QObject>

namespace strovane {
class UnitSession;
}

namespace strovane::cli {

// What a command works with: the session's subsystems, where its output goes, and what it was asked.
struct CommandContext {
  UnitSession& session;
  Output& out;
  const Invocation& invocation;
};

// One command of the command line. start() begins the work and returns; the unit's answers and named time-outs move
// it on, as they move the window's subsystems, until it ends with finished() and the exit code.
class Command : public QObject {
  Q_OBJECT
 public:
  explicit Command(const CommandContext& context, QObject* parent = nullptr);

  virtual void start() = 0;
  // Ctrl-C: the work under way is stopped cleanly, and the command ends Interrupted.
  virtual void interrupt();
  // SIGTERM: as interrupt(), and the command ends Terminated.
  void terminate();
  bool ended() const { return ended_; }

 Q_SIGNALS:
  void finished(int exitCode);

 protected:
  // Gives the result and ends the command; later calls change nothing.
  void finish(ExitCode code, const QString& text, const QJsonObject& figures = {});

  UnitSession& session;
  Output& out;
  const Invocation& invocation;

 private:
  bool ended_ = false;
  bool terminated_ = false;
};

}  // namespace strovane::cli
