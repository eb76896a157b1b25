/*
 * Turns bytes into text for display: each byte as two uppercase hex digits or as a decimal number,
 * with the spacer placed only between bytes.
 */
#include "upload/byte_text.h"

namespace strovane {
namespace {

template <typename Format>
QString join(QByteArrayView bytes, const QString& spacer, Format format) {
  QString out;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (i > 0)
      out += spacer;
    out += format(quint8(bytes[i]));
  }
  return out;
}

// Pads to two digits and uppercases, so 10 becomes "0A" and 255 "FF".
QString hexPair(quint8 byte) { return QStringLiteral("%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

QString StringToHex(QByteArrayView inputBytes, const QString& spacer) { return join(inputBytes, spacer, hexPair); }

QString StringToDec(QByteArrayView inputBytes, const QString& spacer) {
  return join(inputBytes, spacer, [](quint8 b) { return QString::number(b); });
}

// Empty input gives an empty string; otherwise only the first byte is shown.
QString HexReadSingle(QByteArrayView hexCode) { return hexCode.isEmpty() ? QString() : hexPair(quint8(hexCode[0])); }

QString HexReadMany(QByteArrayView hexCode) { return StringToHex(hexCode, QString()); }

}  // namespace strovane
