#pragma once

#include "serial/frame_codec.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>

namespace strovane::test {

// The tool's side of a serial line to the unit simulator, as plain frames: opens the device like a serial
// port, sends payloads framed and collects the frames that come back.
class SimSerialClient {
 public:
  static constexpr std::chrono::milliseconds ReplyWait{5000};

  explicit SimSerialClient(const QString& devicePath, qint32 baud = 115200);

  bool isOpen() const { return port_.isOpen(); }
  void setBaud(qint32 baud) { port_.setBaudRate(baud); }
  void send(const QByteArray& payload) { sendRaw(serial::encodeFrame(payload)); }
  void sendRaw(const QByteArray& wireBytes);

  // The next frame as received, or nothing when none comes in time.
  std::optional<serial::FrameContent> nextFrame(std::chrono::milliseconds timeout = ReplyWait);
  // The payload of the next frame; empty when none comes in time or its checksum is wrong.
  QByteArray nextReply(std::chrono::milliseconds timeout = ReplyWait);
  QByteArray request(const QByteArray& payload) {
    send(payload);
    return nextReply();
  }
  // Frames received and not yet taken.
  qsizetype framesWaiting() const { return qsizetype(frames_.size()); }
  // Every byte received so far, as it came off the line.
  const QByteArray& received() const { return received_; }
  // Waits until the line fails under the port (the far end went away).
  bool waitForLineLoss(std::chrono::milliseconds timeout = ReplyWait);

 private:
  void onReadyRead();

  QSerialPort port_;
  serial::FrameDecoder decoder_;
  std::deque<serial::FrameContent> frames_;
  QByteArray received_;
  bool lineLost_ = false;
};

}  // namespace strovane::test
