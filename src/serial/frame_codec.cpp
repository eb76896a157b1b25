/*
 * Turns payloads into framed wire bytes and received wire bytes back into frame content. Encoding
 * counts the DLE bytes first, so the output is allocated once at its exact size and then filled
 * through a write pointer. Decoding is a two-state machine: FrameDecoder buffers unescaped bytes
 * until a DLE ETX hands the buffer out as FrameContent, whose last byte is checked against the
 * checksum of the rest.
 */
#include "serial/frame_codec.h"

#include "serial/protocol.h"

namespace strovane::serial {

quint8 checksum(QByteArrayView bytes) {
  quint8 sum = 0;
  // The quint8 cast wraps the sum modulo 256; for example, bytes 0xFF and 0x02 give 0x01.
  for (char b : bytes)
    sum = quint8(sum + quint8(b));
  return sum;
}

QByteArray encodeFrame(QByteArrayView payload) { return encodeFrame(payload, checksum(payload)); }

QByteArray encodeFrame(QByteArrayView payload, quint8 checksumByte) {
  const char check = char(checksumByte);
  // Each DLE in the payload or checksum is doubled, and the four marker bytes are fixed. A 2-byte
  // payload holding one DLE, with a non-DLE checksum, needs 2 + 1 + 1 + 4 = 8 bytes.
  const qsizetype escapes = payload.count(frame::Dle) + (check == frame::Dle ? 1 : 0);
  QByteArray wireBytes(payload.size() + 1 + escapes + 4, Qt::Uninitialized);
  char* out = wireBytes.data();
  *out++ = frame::Dle;
  *out++ = frame::Stx;
  auto put = [&out](char b) {
    if (b == frame::Dle)
      *out++ = frame::Dle;
    *out++ = b;
  };
  for (char b : payload)
    put(b);
  put(check);
  *out++ = frame::Dle;
  *out++ = frame::Etx;
  return wireBytes;
}

QByteArray stopPollingFrame() {
  // The function-local static is encoded on the first call and returned as is afterwards.
  static const QByteArray frame = encodeFrame(bytes({address::Polling, quint8(Command::StopPolling)}));
  return frame;
}

bool FrameContent::checksumOk() const {
  // Content with no bytes fails instead of reading a checksum that is not there. A single byte is
  // checked against the sum of nothing, which is 0.
  return !bytes.isEmpty() && checksum(QByteArrayView(bytes).first(bytes.size() - 1)) == quint8(bytes.back());
}

void FrameDecoder::append(char byte) {
  // A full buffer is emptied before the byte is added, so garbage outside frames cannot grow
  // without bound.
  if (buffer_.size() >= MaxBuffered)
    buffer_.clear();
  buffer_.append(byte);
}

std::optional<FrameContent> FrameDecoder::push(char byte) {
  if (!dleSeen_) {
    if (byte == frame::Dle)
      dleSeen_ = true;
    else
      append(byte);
    return std::nullopt;
  }
  // After a DLE, STX drops whatever collected, ETX hands the buffer out and leaves it empty, and a
  // second DLE stores one literal DLE.
  dleSeen_ = false;
  switch (byte) {
    case frame::Stx:
      buffer_.clear();
      return std::nullopt;
    case frame::Etx: {
      FrameContent content{std::exchange(buffer_, {})};
      return content;
    }
    case frame::Dle:
      append(byte);
      return std::nullopt;
    default:  // an unpaired DLE: both bytes are dropped
      return std::nullopt;
  }
}

}  // namespace strovane::serial
