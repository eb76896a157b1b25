#include "serial/port_selection.h"

#include "platform/serial_port.h"
#include "serial/diagnostic_line.h"

#include <QLoggingCategory>
#include <QScopedValueRollback>

Q_LOGGING_CATEGORY(lcPorts, "strovane.serial.ports", QtInfoMsg)

namespace strovane {

PortSelection::PortSelection(SerialPort& port, PortCatalog& catalog, DiagnosticLine& diagnostics, QObject* parent)
    : QObject(parent), port_(port), catalog_(catalog), diagnostics_(diagnostics) {
  connect(&port_, &SerialPort::openChanged, this, &PortSelection::onOpenChanged);
  connect(&port_, &SerialPort::vanished, this, [this] {
    closePort();
    diagnostics_.set(QStringLiteral("Serial port ") + openPortName() +
                     QStringLiteral(" was lost and has been closed: the device is gone (unplugged, or switched off)."));
  });
}

QString PortSelection::openPortName() const {
  return opened_.number > 0 ? opened_.listText() + QStringLiteral(" (") + opened_.devicePath + QStringLiteral(")")
                            : port_.devicePath();
}

void PortSelection::onOpenChanged(bool open) {
  if (!open && !portBusyHere_)
    closePort();
  else
    Q_EMIT changed();
}

bool PortSelection::portOpen() const { return port_.isOpen(); }

void PortSelection::checkcomms() {
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  entries_.clear();
  selected_ = -1;
  port_.close();
  const QList<NumberedPort> candidates = catalog_.ports();
  for (const NumberedPort& candidate : candidates) {
    const OpenResult result = port_.open(candidate.devicePath);
    if (result.error != OpenError::NotFound)
      entries_.append(candidate);
    else
      qCDebug(lcPorts) << "not listed:" << candidate.devicePath << result.message;
    port_.close();
  }
  Q_EMIT changed();
}

void PortSelection::setSelected(int index) {
  selected_ = index;
  Q_EMIT changed();
}

void PortSelection::setLineHeld(bool held) {
  if (held == lineHeld_)
    return;
  lineHeld_ = held;
  Q_EMIT changed();
}

void PortSelection::listcommClick(int index) {
  if (lineHeld_) {
    Q_EMIT changed();  // the list shows the open port again
    return;
  }
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  port_.close();
  if (index < 0 || index >= entries_.size()) {
    setSelected(-1);
    return;
  }
  const NumberedPort& entry = entries_[index];
  const OpenResult result = port_.open(entry.devicePath);
  if (result.ok()) {
    showOpen(entry);
    setSelected(index);
    return;
  }
  // Not reported: a busy or vanished port simply stays unselected.
  qCInfo(lcPorts) << "could not open" << entry.devicePath << result.message;
  setSelected(-1);
}

void PortSelection::showOpen(const NumberedPort& entry) {
  opened_ = entry;
  cmdSerialCaption_ = CloseCaption;
  cmdSerialColour_ = colour::Green;
}

void PortSelection::showClosed() {
  cmdSerialCaption_ = RefreshCaption;
  cmdSerialColour_ = colour::ButtonFace;
}

void PortSelection::closePort() {
  selected_ = -1;
  releasePort();
}

void PortSelection::releasePort() {
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  port_.close();
  showClosed();
  Q_EMIT changed();
}

OpenResult PortSelection::reopenSelected() {
  if (selected_ < 0 || selected_ >= entries_.size())
    return {OpenError::NotFound, QStringLiteral("no serial port is chosen")};
  if (port_.isOpen())
    return {};
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  const OpenResult result = port_.open(entries_[selected_].devicePath);
  if (result.ok())
    showOpen(entries_[selected_]);
  Q_EMIT changed();
  return result;
}

void PortSelection::setLineSpeed(qint32 baud) {
  LineSettings settings = port_.lineSettings();
  settings.baud = baud;
  port_.setLineSettings(settings);
}

OpenResult PortSelection::reopenAt(qint32 baud) {
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  const QString path = port_.devicePath();
  port_.drain();  // a message just written goes at the speed it was written for
  port_.close();
  setLineSpeed(baud);
  const OpenResult result = port_.open(path);
  if (!result.ok())
    showClosed();
  Q_EMIT changed();
  return result;
}

void PortSelection::cmdSerialClick() {
  if (lineHeld_)
    return;
  cmdSerialEnabled_ = false;
  Q_EMIT changed();
  if (port_.isOpen())
    closePort();
  else
    checkcomms();
  cmdSerialEnabled_ = true;
  Q_EMIT changed();
}

void PortSelection::commandSerialBaudClick() {
  if (!port_.isOpen() || lineHeld_)
    return;
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  const QString path = port_.devicePath();
  port_.close();
  setLineSpeed(port_.lineSettings().baud == LineSettings::Slow ? LineSettings::Fast : LineSettings::Slow);
  const LineSettings settings = port_.lineSettings();
  const OpenResult result = port_.open(path);
  baudCaption_ = QStringLiteral("Baud rate\r\n") + settings.text();
  if (!result.ok()) {
    // The port was there a moment ago; leave the panel as a closed port and say why.
    closePort();
    diagnostics_.set(QStringLiteral("Serial port could not be reopened at ") + settings.text() + QStringLiteral(": ") + result.message);
    return;
  }
  Q_EMIT changed();
}

}  // namespace strovane
