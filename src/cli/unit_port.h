#pragma once

#include "cli/port_argument.h"
#include "serial/processor_identity.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace strovane {
class UnitSession;
struct PanelState;
}  // namespace strovane

namespace strovane::cli {

// The unit's serial port as the identify and upload commands use it: the technician's, as in the window.

// Finds the port --port names and opens it at `baud`; the port, or the problem in words (the window's words for a
// port that will not open).
struct OpenedPort {
  std::optional<PortChoice> port;
  QString problem;
};
OpenedPort openUnitPort(UnitSession& session, const QString& given, qint32 baud);

// "relay", "display".
QString processorName(Processor p);
// What a processor panel holds: its mode, serial number and version, in one line ("relay    running at 1        serial
// 7D101234  firmware 2.1.2"); and as JSON.
QString panelLine(Processor p, const PanelState& panel);
QJsonObject panelFacts(Processor p, const PanelState& panel, const ProcessorIdentity& ids);
// The processor runs, and has said which it is (its serial number, and the relay its address).
bool running(const PanelState& panel);
// The processor's bootloader answers.
bool inBootloader(const PanelState& panel);
// "running", "bootloader", "unknown".
QString modeToken(ProcessorMode mode);

}  // namespace strovane::cli
