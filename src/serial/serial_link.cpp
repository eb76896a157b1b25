#include "serial/serial_link.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "platform/pause.h"
#include "platform/serial_port.h"
#include "serial/diagnostic_line.h"
#include "serial/payload_text.h"

#include <QLoggingCategory>
#include <QScopedValueRollback>

#include <chrono>

Q_LOGGING_CATEGORY(lcLink, "strovane.serial.link", QtInfoMsg)

namespace strovane {

using namespace std::chrono_literals;

namespace {
// Time the unit is given to stop polling before the next message.
constexpr auto StopPollingSettle = 10ms;

// Frame contents on the diagnostic line: in full up to the longest reply the tool asks for (a 16-byte memory
// read is 22 bytes with its checksum), otherwise their start and their length, so that line noise that happens
// to form a long frame cannot make the line any longer.
constexpr qsizetype FrameShownWhole = 32;
constexpr qsizetype FrameShownStart = 16;

QString frameText(QByteArrayView bytes) {
  const QString shown = serial::payloadText(bytes);
  if (bytes.size() <= FrameShownWhole)
    return shown;
  return shown.left(2 * FrameShownStart) + QStringLiteral("... (") + QString::number(bytes.size()) + QStringLiteral(" bytes)");
}
}  // namespace

SerialLink::SerialLink(SerialPort& port, Pause& pause, DiagnosticLine& diagnostics, LineOwner& owner, QObject* parent)
    : QObject(parent), port_(port), pause_(pause), diagnostics_(diagnostics), owner_(owner) {
  connect(&port_, &SerialPort::readyRead, this, &SerialLink::onReadyRead);
  connect(&port_, &SerialPort::openChanged, this, [this](bool open) {
    if (!open)
      pending_.clear();
  });
}

void SerialLink::setPolling(bool on) {
  if (polling_ == on)
    return;
  polling_ = on;
  Q_EMIT pollingChanged(on);
}

bool SerialLink::writeOrReport(const QByteArray& bytes) {
  if (port_.write(bytes))
    return true;
  const QString reason = port_.errorString();
  qCWarning(lcLink) << "serial write failed:" << reason;
  diagnostics_.set(QStringLiteral("Serial write failed: ") + reason);
  return false;
}

bool SerialLink::mayWrite(LineUser user) const {
  if (owner_.holds(user))
    return true;
  qCDebug(lcLink) << "send by" << describe(user) << "refused:" << describe(owner_.holder()) << "holds the line";
  return false;
}

bool SerialLink::send(LineUser user, const QByteArray& payload) {
  if (!mayWrite(user))
    return false;
  if (polling_) {
    setPolling(false);
    writeOrReport(serial::stopPollingFrame());
    pause_.sleep(StopPollingSettle);
  }
  decoder_.clearBuffer();
  return writeOrReport(serial::encodeFrame(payload));
}

bool SerialLink::writeFrame(LineUser user, const QByteArray& wireBytes) { return mayWrite(user) && writeOrReport(wireBytes); }

void SerialLink::takeFromPort() {
  pending_ += port_.readAll();
  if (pending_.size() > MaxPending) {
    qCWarning(lcLink) << "receive backlog over" << MaxPending << "bytes; oldest bytes dropped";
    pending_.remove(0, pending_.size() - MaxPending);
  }
}

// The port's announcement is itself a receive event.
void SerialLink::onReadyRead() { receiveEvent(); }

void SerialLink::scheduleReceiveEvent() {
  if (eventQueued_ || pending_.isEmpty())
    return;
  eventQueued_ = true;
  // Bytes already read are handled in the next turn of the event loop, not when more arrive.
  QMetaObject::invokeMethod(
      this,
      [this] {
        eventQueued_ = false;
        receiveEvent();
      },
      Qt::QueuedConnection);
}

void SerialLink::drainReceived() {
  if (receiving_)
    return;
  do
    receiveEvent();
  while (!pending_.isEmpty());
}

void SerialLink::receiveEvent() {
  takeFromPort();
  // A handler that lets events run while a receive event is under way gets its bytes in the next event.
  if (pending_.isEmpty() || receiving_)
    return;
  const QScopedValueRollback<bool> busy(receiving_, true);
  if (inputGated_) {
    pending_.clear();
    port_.clearInput();
    return;
  }
  activity_ = (activity_ + 1) % ActivitySteps;
  Q_EMIT activityChanged(activity_);

  // One frame per event: the bytes after it wait for the next event.
  qsizetype used = 0;
  std::optional<serial::FrameContent> frame;
  while (used < pending_.size() && !frame)
    frame = decoder_.push(pending_[used++]);
  // The diagnostic line shows the last byte read (each byte in turn, of which the last is what stays).
  diagnostics_.set(hexOfFirstByte(QByteArrayView(pending_).sliced(used - 1, 1)));
  pending_.remove(0, used);
  if (frame)
    handleFrame(*frame);
  receiving_ = false;
  scheduleReceiveEvent();
}

void SerialLink::handleFrame(const serial::FrameContent& frame) {
  if (!frame.checksumOk()) {
    diagnostics_.set(QStringLiteral("Bad checksum ") + frameText(frame.bytes));
    return;
  }
  const QByteArray payload = frame.payload();
  diagnostics_.set(diagnostics_.text() + CrLf + CrLf + frameText(payload));
  // Every reply carries an address and a type; anything shorter is shown but not kept.
  if (payload.size() < 2)
    return;
  serialReply_ = payload;
  Q_EMIT replyReceived(payload);
}

}  // namespace strovane

#include "moc_serial_link.cpp"
