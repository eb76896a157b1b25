#include "cli/identify_command.h"

#include "cli/unit_port.h"
#include "platform/timer.h"
#include "session/unit_session.h"

namespace strovane::cli {

IdentifyCommand::IdentifyCommand(const CommandContext& context, QObject* parent)
    : Command(context, parent), answerTimeout_(session.platform.timers.createSingleShot(AnswerTimeout)) {
  connect(answerTimeout_.get(), &Timer::timeout, this, &IdentifyCommand::timedOut);
}

IdentifyCommand::~IdentifyCommand() = default;

void IdentifyCommand::start() {
  const OpenedPort opened = openUnitPort(session, invocation.port, invocation.baud);
  if (!opened.port) {
    finish(ExitCode::PortOrFile, opened.problem);
    return;
  }
  port_ = *opened.port;
  connect(&session.panels, &ProcessorPanels::changed, this, &IdentifyCommand::check);
  answerTimeout_->start();
  session.commands.startPolling();
}

void IdentifyCommand::check() {
  const PanelState& relay = session.panels.relay();
  const PanelState& display = session.panels.display();
  const bool relayKnown = inBootloader(relay) || (running(relay) && relay.versionKnown());
  const bool displayKnown = inBootloader(display) || running(display);
  if (relayKnown && displayKnown)
    report(ExitCode::Done, {});
}

void IdentifyCommand::timedOut() {
  const PanelState& relay = session.panels.relay();
  const PanelState& display = session.panels.display();
  const QString within = QStringLiteral(" within ") + QString::number(AnswerTimeout.count() / 1000) +
                         QStringLiteral(" seconds");
  if (!running(relay) && !inBootloader(relay) && !running(display) && !inBootloader(display)) {
    report(ExitCode::Unit, QStringLiteral("The unit did not answer on ") + port_.name + QStringLiteral(" at ") +
                               QString::number(invocation.baud) + QStringLiteral(" baud") + within +
                               QStringLiteral(": is it switched on and connected?"));
    return;
  }
  QString text = QStringLiteral("The ") + processorName(running(relay) || inBootloader(relay) ? Processor::Display : Processor::Relay) +
                 QStringLiteral(" processor did not answer") + within + QLatin1Char('.');
  if (!running(display) && !inBootloader(display) && invocation.baud != LineSettings::Slow)
    text += QStringLiteral(" A display in its bootloader answers only at 9600 baud: try --baud 9600.");
  report(ExitCode::Unit, text);
}

void IdentifyCommand::report(ExitCode code, const QString& text) {
  answerTimeout_->stop();
  disconnect(&session.panels, nullptr, this, nullptr);
  session.commands.stopPolling();
  session.platform.serialPort.drain();
  session.ports.closePort();
  QJsonObject figures;
  for (const Processor p : {Processor::Relay, Processor::Display}) {
    const PanelState& panel = session.panels.panel(p);
    out.line(panelLine(p, panel));
    const QJsonObject facts = panelFacts(p, panel, session.panels.ids());
    out.event(QStringLiteral("processor"), facts);
    figures.insert(processorName(p), facts);
  }
  finish(code, text, figures);
}

void IdentifyCommand::interrupt() {
  if (ended())
    return;
  answerTimeout_->stop();
  session.ports.closePort();
  finish(ExitCode::Interrupted, QStringLiteral("Interrupted: nothing more was asked of the unit."));
}

}  // namespace strovane::cli

#include "moc_identify_command.cpp"
