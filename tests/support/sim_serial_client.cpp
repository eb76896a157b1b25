/*
 * Owns a QSerialPort on the device path. Every byte it reads goes to a raw record and to a frame
 * decoder, and each completed frame is queued. nextFrame() and waitForLineLoss() spin the event
 * loop through QTest::qWaitFor until a frame or a line error arrives, or the time-out passes.
 */
#include "sim_serial_client.h"

#include <QTest>

namespace strovane::test {

SimSerialClient::SimSerialClient(const QString& devicePath, qint32 baud) {
  port_.setPortName(devicePath);
  QObject::connect(&port_, &QSerialPort::readyRead, &port_, [this] { onReadyRead(); });
  QObject::connect(&port_, &QSerialPort::errorOccurred, &port_, [this](QSerialPort::SerialPortError error) {
    // A hung-up pseudo-terminal reads as end of file (ReadError) or fails outright (ResourceError).
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)
      lineLost_ = true;
  });
  // When the open fails the baud is not set, and isOpen() reports false.
  if (port_.open(QIODevice::ReadWrite))
    port_.setBaudRate(baud);
}

void SimSerialClient::sendRaw(const QByteArray& wireBytes) {
  port_.write(wireBytes);
  port_.flush();
}

void SimSerialClient::onReadyRead() {
  const QByteArray bytes = port_.readAll();
  received_ += bytes;
  // Frames are queued whether or not their checksum holds; nextReply() is where a bad one becomes
  // an empty payload.
  for (char byte : bytes)
    if (std::optional<serial::FrameContent> frame = decoder_.push(byte))
      frames_.push_back(*frame);
}

std::optional<serial::FrameContent> SimSerialClient::nextFrame(std::chrono::milliseconds timeout) {
  // A frame already waiting is taken at once, without running the event loop; otherwise it waits
  // up to `timeout`.
  if (frames_.empty() && !QTest::qWaitFor([this] { return !frames_.empty(); }, int(timeout.count())))
    return std::nullopt;
  serial::FrameContent frame = frames_.front();
  frames_.pop_front();
  return frame;
}

QByteArray SimSerialClient::nextReply(std::chrono::milliseconds timeout) {
  const std::optional<serial::FrameContent> frame = nextFrame(timeout);
  return frame && frame->checksumOk() ? frame->payload() : QByteArray();
}

bool SimSerialClient::waitForLineLoss(std::chrono::milliseconds timeout) {
  // A loss seen earlier returns true at once; the flag is never cleared.
  return lineLost_ || QTest::qWaitFor([this] { return lineLost_; }, int(timeout.count()));
}

}  // namespace strovane::test
