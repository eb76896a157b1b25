/*
 * Helpers shared by the identify and upload commands. openUnitPort resolves the port argument and
 * opens it for the technician at a given speed. The rest turn a processor's panel state into a
 * fixed-column text line or a JSON object.
 */
#include "cli/unit_port.h"

#include "bytes/byte_text.h"
#include "serial/processor_panels.h"
#include "session/unit_session.h"

namespace strovane::cli {

OpenedPort openUnitPort(UnitSession& session, const QString& given, qint32 baud) {
  const PortLookup lookup = findPort(given, session.ports);
  if (!lookup.port)
    return {std::nullopt, lookup.problem};
  // The speed is set before openFor, so the port opens at baud. A failed lookup or a failed open
  // returns no port, with the problem in words.
  session.ports.setLineSpeed(LineUser::Technician, baud);
  const OpenResult opened = session.ports.openFor(LineUser::Technician, lookup.port->devicePath);
  if (!opened.ok())
    return {std::nullopt, PortSelection::openFailureText(lookup.port->name, opened)};
  return {lookup.port, {}};
}

QString processorName(Processor p) { return p == Processor::Relay ? QStringLiteral("relay") : QStringLiteral("display"); }

bool running(const PanelState& panel) { return panel.mode == ProcessorMode::Running; }

bool inBootloader(const PanelState& panel) { return panel.mode == ProcessorMode::Bootloader; }

QString modeToken(ProcessorMode mode) {
  switch (mode) {
    case ProcessorMode::Running:
      return QStringLiteral("running");
    case ProcessorMode::Bootloader:
      return QStringLiteral("bootloader");
    case ProcessorMode::Unknown:
      break;
  }
  return QStringLiteral("unknown");
}

QString panelLine(Processor p, const PanelState& panel) {
  QString state = QStringLiteral("no answer");
  if (running(panel))
    state = QStringLiteral("running at ") + QString::number(panel.address);
  else if (inBootloader(panel))
    state = QStringLiteral("in its bootloader");
  // Columns are padded to 9, 19 and 17 characters so that the lines for both processors align.
  // trimmed() removes the padding left at the end when later columns are empty, as in "display  no
  // answer".
  QString line = processorName(p).leftJustified(9) + state.leftJustified(19);
  if (running(panel) || inBootloader(panel))
    line += QString(QStringLiteral("serial ") + hexDigits(panel.serial)).leftJustified(17) +
            (panel.versionKnown() ? QStringLiteral("firmware ") + decimalText(panel.version, QStringLiteral(".")) : QString());
  return line.trimmed();
}

QJsonObject panelFacts(Processor p, const PanelState& panel, const ProcessorIdentity& ids) {
  QJsonObject facts{{QStringLiteral("processor"), processorName(p)}, {QStringLiteral("mode"), modeToken(panel.mode)}};
  // The serial and version come from ids, not from the panel; the panel only decides whether they
  // are shown. An address of 0 is left out.
  if (running(panel) || inBootloader(panel))
    facts.insert(QStringLiteral("serial"), hexDigits(ids.id(p)));
  if (running(panel)) {
    const quint8 address = p == Processor::Relay ? ids.relayAddress : ids.displayAddress;
    if (address != 0)
      facts.insert(QStringLiteral("address"), address);
  }
  if (panel.versionKnown())
    facts.insert(QStringLiteral("version"),
                 decimalText(p == Processor::Relay ? ids.relayVersion : ids.displayVersion, QStringLiteral(".")));
  return facts;
}

}  // namespace strovane::cli
