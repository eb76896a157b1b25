#include "serial/frame_codec.h"

#include "serial/protocol.h"

namespace strovane::serial {

quint8 checksum(QByteArrayView bytes) {
  quint8 sum = 0;
  for (char b : bytes)
    sum = quint8(sum + quint8(b));
  return sum;
}

QByteArray encodeFrame(QByteArrayView payload) { return encodeFrame(payload, checksum(payload)); }

QByteArray encodeFrame(QByteArrayView payload, quint8 checksumByte) {
  QByteArray wireBytes;
  wireBytes.reserve(payload.size() * 2 + 6);
  wireBytes.append(frame::Dle).append(frame::Stx);
  auto put = [&](char b) {
    if (b == frame::Dle)
      wireBytes.append(frame::Dle);
    wireBytes.append(b);
  };
  for (char b : payload)
    put(b);
  put(char(checksumByte));
  wireBytes.append(frame::Dle).append(frame::Etx);
  return wireBytes;
}

QByteArray stopPollingFrame() {
  static const QByteArray frame = encodeFrame(bytes({address::Polling, quint8(Command::StopPolling)}));
  return frame;
}

bool FrameContent::checksumOk() const {
  return !bytes.isEmpty() && checksum(QByteArrayView(bytes).first(bytes.size() - 1)) == quint8(bytes.back());
}

void FrameDecoder::append(char byte) {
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
