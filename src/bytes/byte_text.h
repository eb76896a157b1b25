#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Readable text from byte strings, for the diagnostic line and error messages. Formatting only: nothing here
// parses text back into bytes.
namespace strovane {

// Each byte as two upper-case hex digits, spacer between consecutive pairs: {0x10,0x02,0xFD}, " " -> "10 02 FD".
QString hexText(QByteArrayView inputBytes, const QString& spacer);
// Each byte in decimal without padding: {0x10,0x02,0xFD}, "," -> "16,2,253".
QString decimalText(QByteArrayView inputBytes, const QString& spacer);
// The first byte as two upper-case hex digits; the empty string for empty input.
QString hexOfFirstByte(QByteArrayView hexCode);
// Every byte as two upper-case hex digits, no separator: {0x01,0xA0,0x00,0x07} -> "01A00007".
QString hexDigits(QByteArrayView hexCode);

}  // namespace strovane
