/*
 * Shows a payload as hex text. For memory reads and writes, data bytes that fall in the middle of
 * the key are masked.
 */
#include "serial/payload_text.h"

#include "bytes/byte_text.h"
#include "serial/protocol.h"

namespace strovane::serial {

namespace {
constexpr int KeySize = 16;
constexpr int KeyBytesShown = 2;  // at each end
}  // namespace

QString payloadText(QByteArrayView payload) {
  QString text = hexText(payload, QString());
  if (payload.size() <= field::MemoryHeaderSize)
    return text;
  const auto command = Command(quint8(payload[field::Command]));
  if (command != Command::MemoryRead && command != Command::MemoryWrite)
    return text;
  const int start = (quint8(payload[field::MemoryStartHigh]) << 8) | quint8(payload[field::MemoryStartLow]);
  for (qsizetype i = field::MemoryHeaderSize; i < payload.size(); ++i) {
    // This is the position of payload byte i within the key. With the start equal to memory::Key,
    // key positions 0, 1, 14 and 15 stay visible and positions 2 to 13 become "**", two characters
    // per byte.
    const int keyByte = start + int(i - field::MemoryHeaderSize) - memory::Key;
    if (keyByte >= KeyBytesShown && keyByte < KeySize - KeyBytesShown)
      text.replace(2 * i, 2, QStringLiteral("**"));
  }
  return text;
}

}  // namespace strovane::serial
