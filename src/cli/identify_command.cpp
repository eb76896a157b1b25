/*
 * Runs identify. start opens the unit's port through openUnitPort, then starts the session's
 * identification, whose finished signal lands in onFinished. onFinished prints a line and a
 * processor event for the relay and then the display. It then maps the ending to an exit code,
 * with a message naming the port, baud and wait. interrupt either asks the running identification
 * to stop, which then ends through onFinished, or ends the command at once.
 */
#include "cli/identify_command.h"

#include "cli/unit_port.h"
#include "session/unit_session.h"

namespace strovane::cli {

IdentifyCommand::IdentifyCommand(const CommandContext& context, QObject* parent) : Command(context, parent) {}

IdentifyCommand::~IdentifyCommand() = default;

void IdentifyCommand::start() {
  const OpenedPort opened = openUnitPort(session, invocation.port, invocation.baud);
  // A port that cannot be opened ends the command with openUnitPort's problem, and identification
  // never starts.
  if (!opened.port) {
    finish(ExitCode::PortOrFile, opened.problem);
    return;
  }
  // Kept so the no-answer message can name the port.
  port_ = *opened.port;
  connect(&session.identification, &UnitIdentification::finished, this, &IdentifyCommand::onFinished);
  session.identification.start();
}

void IdentifyCommand::onFinished(const UnitIdentification::Outcome& outcome) {
  using Ending = UnitIdentification::Ending;
  // An interrupted identification reports no processors.
  if (outcome.ending == Ending::Interrupted) {
    finish(ExitCode::Interrupted, QStringLiteral("Interrupted: nothing more was asked of the unit."));
    return;
  }
  QJsonObject figures;
  for (const Processor p : {Processor::Relay, Processor::Display}) {
    const PanelState& panel = p == Processor::Relay ? outcome.relay : outcome.display;
    out.line(panelLine(p, panel));
    const QJsonObject facts = panelFacts(p, panel, outcome.ids);
    out.event(QStringLiteral("processor"), facts);
    figures.insert(processorName(p), facts);
  }
  // Whole seconds, truncated: 4500 ms gives "4".
  const QString within = QStringLiteral(" within ") + QString::number(outcome.waited.count() / 1000) +
                         QStringLiteral(" seconds");
  switch (outcome.ending) {
    case Ending::Identified:
      finish(ExitCode::Done, {}, figures);
      return;
    case Ending::NoAnswer:
      finish(ExitCode::Unit,
             QStringLiteral("The unit did not answer on ") + port_.name + QStringLiteral(" at ") +
                 QString::number(invocation.baud) + QStringLiteral(" baud") + within +
                 QStringLiteral(": is it switched on and connected?"),
             figures);
      return;
    case Ending::OneSilent: {
      QString text = QStringLiteral("The ") + processorName(outcome.silent) + QStringLiteral(" processor did not answer") +
                     within + QLatin1Char('.');
      // The baud hint is added only when the display is the silent one and the baud is not
      // LineSettings::Slow.
      if (outcome.silent == Processor::Display && invocation.baud != LineSettings::Slow)
        text += QStringLiteral(" A display in its bootloader answers only at 9600 baud: try --baud 9600.");
      finish(ExitCode::Unit, text, figures);
      return;
    }
    // Already handled above; listed so the switch covers every ending.
    case Ending::Interrupted:
      return;
  }
}

// Does nothing once ended; a running identification is stopped through the session and finishes in
// onFinished.
void IdentifyCommand::interrupt() {
  if (ended())
    return;
  if (session.identification.running()) {
    session.identification.interrupt();  // ends through onFinished
    return;
  }
  finish(ExitCode::Interrupted, QStringLiteral("Interrupted: nothing more was asked of the unit."));
}

}  // namespace strovane::cli

#include "moc_identify_command.cpp"
