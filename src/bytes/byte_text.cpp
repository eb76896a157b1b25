/*
 * Formats byte strings as text. One template walks the bytes and puts the spacer between them, and
 * a formatter for each output style appends each byte: two hex digits from a lookup table, or a
 * plain decimal number.
 */
#include "bytes/byte_text.h"

namespace strovane {
namespace {

template <typename Format>
QString join(QByteArrayView bytes, const QString& spacer, Format format) {
  QString out;
  // Room for two hex digits, or up to three decimal ones, plus a spacer for each byte, so the
  // string seldom grows while appending.
  out.reserve(bytes.size() * (3 + spacer.size()));
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (i > 0)
      out += spacer;
    format(out, quint8(bytes[i]));
  }
  return out;
}

// Called for every byte received, so kept to a table look-up.
void appendHexPair(QString& out, quint8 byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += QLatin1Char(digits[byte >> 4]);
  out += QLatin1Char(digits[byte & 0x0F]);
}

QString hexPair(quint8 byte) {
  QString out;
  appendHexPair(out, byte);
  return out;
}

}  // namespace

QString hexText(QByteArrayView inputBytes, const QString& spacer) { return join(inputBytes, spacer, appendHexPair); }

QString decimalText(QByteArrayView inputBytes, const QString& spacer) {
  return join(inputBytes, spacer, [](QString& out, quint8 b) { out += QString::number(b); });
}

QString hexOfFirstByte(QByteArrayView hexCode) { return hexCode.isEmpty() ? QString() : hexPair(quint8(hexCode[0])); }

QString hexDigits(QByteArrayView hexCode) { return hexText(hexCode, QString()); }

}  // namespace strovane
