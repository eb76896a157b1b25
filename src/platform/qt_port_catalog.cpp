/*
 * Collects the machine's serial devices through QSerialPortInfo and numbers them, with the
 * environment's extra paths, through numberPorts().
 */
#include "platform/qt_port_catalog.h"

#include "platform/port_numbering.h"

#include <QSerialPortInfo>

namespace strovane {

QList<NumberedPort> QtPortCatalog::ports() const {
  QList<SerialDevice> machine;
  const auto infos = QSerialPortInfo::availablePorts();
  for (const QSerialPortInfo& info : infos) {
    QString description = info.description();
    // Joins the description and the manufacturer with a comma when both are present; otherwise it
    // keeps whichever one is non-empty.
    if (!info.manufacturer().isEmpty())
      description += (description.isEmpty() ? QString() : QStringLiteral(", ")) + info.manufacturer();
    machine.append({info.systemLocation(), description});
  }
  return numberPorts(machine, extraPortsFromEnvironment());
}

}  // namespace strovane
