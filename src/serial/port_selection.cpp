/*
 * Runs the Serial Port panel: the list of ports, the open port, its speed and the Refresh/Close
 * button. Technician operations check lineHeld. The operations that name a user check mayAct.
 * Every open and close done here sets portBusyHere_ through a scoped rollback, so the port's
 * openChanged signal then only refreshes the view, while a close from elsewhere goes through
 * closePort. State changes end with changed().
 */
#include "serial/port_selection.h"

#include "platform/serial_port.h"
#include "serial/diagnostic_line.h"

#include <QLoggingCategory>
#include <QScopedValueRollback>

Q_LOGGING_CATEGORY(lcPorts, "strovane.serial.ports", QtInfoMsg)

namespace strovane {

PortSelection::PortSelection(SerialPort& port, PortCatalog& catalog, DiagnosticLine& diagnostics, const LineOwner& owner,
                             QObject* parent)
    : QObject(parent), port_(port), catalog_(catalog), diagnostics_(diagnostics), owner_(owner) {
  connect(&port_, &SerialPort::openChanged, this, &PortSelection::onOpenChanged);
  // The port is closed before the message is built. closePort does not clear opened_, so the
  // message still names the lost port.
  connect(&port_, &SerialPort::vanished, this, [this] {
    closePort();
    diagnostics_.set(QStringLiteral("Serial port ") + openPortName() +
                     QStringLiteral(" was lost and has been closed: the device is gone (unplugged, or switched off)."));
  });
  // A change of holder is passed on so the view can enable or disable the list and the buttons.
  connect(&owner_, &LineOwner::holderChanged, this, &PortSelection::changed);
}
QString PortSelection::openPortName() const {
  // A positive number marks an entry opened from the list; until one exists, the port's own device
  // path is used.
  return opened_.number > 0 ? opened_.listText() + QStringLiteral(" (") + opened_.devicePath + QStringLiteral(")")
                            : port_.devicePath();
}

void PortSelection::onOpenChanged(bool open) {
  // A close that this class did not start ends as Close Port does; any other change only refreshes
  // the view.
  if (!open && !portBusyHere_)
    closePort();
  else
    Q_EMIT changed();
}

bool PortSelection::portOpen() const { return port_.isOpen(); }

void PortSelection::rescan() {
  // Each candidate is opened and closed in turn, and the rollback keeps those closes from reaching
  // closePort.
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  entries_.clear();
  selected_ = -1;
  port_.close();
  const QList<NumberedPort> candidates = catalog_.ports();
  for (const NumberedPort& candidate : candidates) {
    const OpenResult result = port_.open(candidate.devicePath);
    // Only NotFound drops a port, so a busy or permission-denied port is still listed and choosing
    // it explains the problem.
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

bool PortSelection::mayAct(LineUser user) const {
  if (owner_.holds(user))
    return true;
  qCDebug(lcPorts) << describe(user) << "may not change the port while" << describe(owner_.holder()) << "holds the line";
  return false;
}

QString PortSelection::selectedDevicePath() const {
  // An index of -1 or any out-of-range index gives an empty path.
  return selected_ >= 0 && selected_ < entries_.size() ? entries_[selected_].devicePath : QString();
}

QString PortSelection::baudCaption() const {
  // The first form has a trailing space and the second has a line break, each followed by the
  // current settings text.
  return (baudToggled_ ? QStringLiteral("Baud rate\r\n") : QStringLiteral("Baud Rate ")) + port_.lineSettings().text();
}

QString PortSelection::openFailureText(const NumberedPort& entry, const OpenResult& result) {
  return openFailureText(entry.listText() + QStringLiteral(" (") + entry.devicePath + QStringLiteral(")"), result);
}

QString PortSelection::openFailureText(const QString& portName, const OpenResult& result) {
  const QString name = portName + QStringLiteral(" cannot be opened: ");
  switch (result.error) {
    case OpenError::PermissionDenied:
      // The device's own group is the one to join; a node of root's group has none to offer.
      if (result.deviceGroup.isEmpty() || result.deviceGroup == QStringLiteral("root"))
        return name + QStringLiteral("permission denied; give your user read and write access to it (usually: add your "
                                     "user to the dialout group and log in again)");
      return name + QStringLiteral("permission denied; add your user to the ") + result.deviceGroup +
             QStringLiteral(" group and log in again");
    case OpenError::Busy:
      return name + QStringLiteral("it is in use by another program; close that program, or choose another port");
    case OpenError::NotFound:
      return name + QStringLiteral("the device is not there (unplugged?); plug it in and press Refresh List");
    case OpenError::None:
    case OpenError::Other:
      break;
  }
  // For None and Other there is no advice to give, so the port layer's own message follows the
  // name.
  return name + result.message;
}

void PortSelection::choosePort(int index) {
  if (lineHeld()) {
    // A list click while the line is held changes nothing.
    Q_EMIT changed();  // the list shows the open port again
    return;
  }
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  port_.close();
  // An index of -1 or an out-of-range index leaves the port closed with nothing selected.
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
  // No message box: the port stays unselected, and the diagnostic line says why.
  qCInfo(lcPorts) << "could not open" << entry.devicePath << result.message;
  diagnostics_.set(openFailureText(entry, result));
  setSelected(-1);
}

void PortSelection::showOpen(const NumberedPort& entry) {
  opened_ = entry;
  offersClose_ = true;
}

void PortSelection::showClosed() {
  offersClose_ = false;
}

void PortSelection::closePort() {
  // The selection is cleared first; releasePort, by contrast, keeps it.
  selected_ = -1;
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  port_.close();
  showClosed();
  Q_EMIT changed();
}

void PortSelection::releasePort(LineUser user) {
  if (!mayAct(user))
    return;
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  // selected_ is left as it is, so the same entry stays chosen for the next open.
  port_.close();
  showClosed();
  Q_EMIT changed();
}

OpenResult PortSelection::openFor(LineUser user, const QString& devicePath) {
  if (!mayAct(user))
    return {OpenError::Other, QStringLiteral("the serial line is held by ") + describe(owner_.holder())};
  // The port is already open at this path: success is returned without reopening and without a
  // signal.
  if (port_.isOpen() && port_.devicePath() == devicePath)
    return {};
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  port_.close();
  const OpenResult result = port_.open(devicePath);
  if (result.ok()) {
    // When the path is not in the list, the selection and opened_ keep their previous values.
    for (qsizetype i = 0; i < entries_.size(); ++i)
      if (entries_[i].devicePath == devicePath) {
        showOpen(entries_[i]);
        selected_ = int(i);
      }
  } else {
    showClosed();
  }
  Q_EMIT changed();
  return result;
}

void PortSelection::applyLineSpeed(qint32 baud) {
  // Only the speed changes; the other line settings are carried over.
  LineSettings settings = port_.lineSettings();
  settings.baud = baud;
  port_.setLineSettings(settings);
}

void PortSelection::setLineSpeed(LineUser user, qint32 baud) {
  // An unchanged speed emits nothing.
  if (!mayAct(user) || port_.lineSettings().baud == baud)
    return;
  applyLineSpeed(baud);
  Q_EMIT changed();
}

OpenResult PortSelection::reopenAt(LineUser user, qint32 baud) {
  if (!mayAct(user))
    return {OpenError::Other, QStringLiteral("the serial line is held by ") + describe(owner_.holder())};
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  // The path is read before the close.
  const QString path = port_.devicePath();
  port_.drain();  // a message just written goes at the speed it was written for
  port_.close();
  applyLineSpeed(baud);
  const OpenResult result = port_.open(path);
  // A successful reopen leaves the button's offer as it was.
  if (!result.ok())
    showClosed();
  Q_EMIT changed();
  return result;
}

void PortSelection::refreshOrClose() {
  if (lineHeld())
    return;
  // The button is off and signalled before the work, then on again after it, so it shows greyed
  // out during a slow rescan.
  portButtonEnabled_ = false;
  Q_EMIT changed();
  if (port_.isOpen())
    closePort();
  else
    rescan();
  portButtonEnabled_ = true;
  Q_EMIT changed();
}

void PortSelection::toggleLineSpeed() {
  if (!port_.isOpen() || lineHeld())
    return;
  const QScopedValueRollback<bool> here(portBusyHere_, true);
  const QString path = port_.devicePath();
  port_.close();
  // Slow becomes Fast, and any other speed, Fast included, becomes Slow.
  applyLineSpeed(port_.lineSettings().baud == LineSettings::Slow ? LineSettings::Fast : LineSettings::Slow);
  // The settings are taken after the change, so a failure message names the speed that was tried.
  const LineSettings settings = port_.lineSettings();
  const OpenResult result = port_.open(path);
  // This is set even if the reopen fails, so the caption switches to its second form on the first
  // toggle.
  baudToggled_ = true;
  if (!result.ok()) {
    // The port was there a moment ago; leave the panel as a closed port and say why.
    closePort();
    diagnostics_.set(QStringLiteral("Serial port could not be reopened at ") + settings.text() + QStringLiteral(": ") + result.message);
    return;
  }
  Q_EMIT changed();
}

}  // namespace strovane

#include "moc_port_selection.cpp"
