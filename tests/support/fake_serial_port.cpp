/*
 * Plays a serial device whose presence and failures a test sets. open() looks the path up in the
 * device table, feed() queues bytes from the unit, write() records bytes to it, and vanish() takes
 * the open device away, each emitting the signals a real port would.
 */
#include "fake_serial_port.h"

namespace strovane::test {

OpenResult FakeSerialPort::open(const QString& devicePath) {
  // An open port is closed first, so a reopen emits openChanged(false) before trying; every
  // attempt is recorded, failed ones too.
  close();
  openAttempts.append(devicePath);
  const auto it = devices_.constFind(devicePath);
  if (it == devices_.cend())
    return {OpenError::NotFound, QStringLiteral("No such file or directory")};
  if (*it == Device::Busy)
    return {OpenError::Busy, QStringLiteral("Device or resource busy")};
  if (*it == Device::Forbidden)
    return {OpenError::PermissionDenied, QStringLiteral("Permission denied"), QStringLiteral("dialout")};
  open_ = true;
  path_ = devicePath;
  // Bytes fed before the open are dropped, as a freshly opened port starts with none.
  input_.clear();
  openedWith.append(settings_);
  Q_EMIT openChanged(true);
  return {};
}

void FakeSerialPort::close() {
  if (!open_)
    return;
  open_ = false;
  Q_EMIT openChanged(false);
}

bool FakeSerialPort::write(const QByteArray& bytes) {
  if (!open_ || failWrites_) {
    // A closed port fails the write whatever setFailWrites() says.
    error_ = open_ ? QStringLiteral("write refused") : QStringLiteral("the serial port is not open");
    return false;
  }
  writes.append(bytes);
  Q_EMIT wrote(bytes);
  return true;
}

void FakeSerialPort::feed(const QByteArray& bytes) {
  input_ += bytes;
  Q_EMIT readyRead();
}

void FakeSerialPort::vanish() {
  // The path leaves the table even when the port is closed, so a later open of it fails with
  // NotFound.
  devices_.remove(path_);
  error_ = QStringLiteral("device removed");
  if (!open_)
    return;
  open_ = false;
  Q_EMIT vanished();
  Q_EMIT openChanged(false);
}

QByteArray FakeSerialPort::written() const {
  QByteArray all;
  for (const QByteArray& w : writes)
    all += w;
  return all;
}

}  // namespace strovane::test

#include "moc_fake_serial_port.cpp"
