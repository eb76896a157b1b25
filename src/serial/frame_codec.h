#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The serial frame: DLE STX, the payload and a checksum byte with every DLE doubled, DLE ETX.
// The checksum is the sum of the payload bytes modulo 256.
namespace strovane::serial {

quint8 checksum(QByteArrayView bytes);

// Wire bytes of a payload: markers, payload, checksum, escaping.
QByteArray encodeFrame(QByteArrayView payload);

// The same with a given checksum byte in place of the computed one (the unit simulator's bad-checksum fault).
QByteArray encodeFrame(QByteArrayView payload, quint8 checksumByte);

// The frame of the stop-polling payload 00 27, sent ahead of any message while polling runs.
QByteArray stopPollingFrame();

// Frame content as received (escaping undone): payload bytes followed by the checksum byte.
struct FrameContent {
  QByteArray bytes;

  bool checksumOk() const;
  QByteArray payload() const { return bytes.isEmpty() ? QByteArray() : bytes.first(bytes.size() - 1); }
};

// Undoes framing one byte at a time. The buffer holds the frame being received; bytes outside any frame
// collect there too and are thrown away at the next frame start.
class FrameDecoder {
 public:
  // Far above the longest legal frame (a firmware block: 76 bytes of content); garbage beyond it is dropped.
  static constexpr qsizetype MaxBuffered = 4096;

  // Feeds one received byte; returns the content when the byte completes a frame.
  std::optional<FrameContent> push(char byte);

  // Discards a partly received frame (the sender does this before every send). The escape state stays.
  void clearBuffer() { buffer_.clear(); }

  const QByteArray& buffer() const { return buffer_; }
  bool dleSeen() const { return dleSeen_; }

 private:
  void append(char byte);

  QByteArray buffer_;  // RxBuffer
  bool dleSeen_ = false;
};

}  // namespace strovane::serial
