/*
 * Base of the command-line commands. Every ending goes through finish(), which writes the result
 * once and emits finished() with the exit code; terminate() marks the command so that an
 * Interrupted ending is reported as Terminated.
 */
#include "cli/command.h"

namespace strovane::cli {

Command::Command(const CommandContext& context, QObject* parent)
    : QObject(parent), session(context.session), out(context.out), invocation(context.invocation) {}

void Command::interrupt() { finish(ExitCode::Interrupted, QStringLiteral("Interrupted.")); }

void Command::terminate() {
  terminated_ = true;
  interrupt();
}

void Command::finish(ExitCode code, const QString& text, const QJsonObject& figures) {
  if (ended_)
    return;
  ended_ = true;
  if (terminated_ && code == ExitCode::Interrupted)
    code = ExitCode::Terminated;
  out.result(invocation.name, code, text, figures);
  Q_EMIT finished(value(code));
}

}  // namespace strovane::cli

#include "moc_command.cpp"
