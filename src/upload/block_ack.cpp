/*
 * Checks a unit's reply to one written upload block and turns it into the operator's message, or
 * returns nothing when the block was taken. The reply must begin with the echo the caller expects,
 * be at least ten bytes long, carry the block index one below blockNumber and hold a success
 * status.
 */
#include "upload/block_ack.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"

namespace strovane {

namespace {

constexpr qsizetype AckSize = 10;
// Positions, 0-based.
constexpr qsizetype Address = 0, Target = 2, TargetSize = 4, IndexHigh = 6, IndexLow = 7, Status = 8, Detail = 9;

// Status 4 is the only code that uses the detail byte: a detail of 3 gives "Failed to erase 3 of
// 64 locations."
std::optional<QString> statusText(quint8 status, quint8 detail) {
  switch (status) {
    case 1:
      return QStringLiteral("Tried to write too much data into memory block.");
    case 2:
      return QStringLiteral("Tried to upload incorrect data file (Display/Relay).");
    case 3:
      return QStringLiteral("Tried to upload incorrect data file (Options).");
    case 4:
      return QStringLiteral("Failed to erase ") + QString::number(detail) + QStringLiteral(" of 64 locations.");
    case 5:
      return QStringLiteral("Read back of data from unit failed.");
    default:  // 0, and any code the bootloader does not define, is success
      return std::nullopt;
  }
}

// Formats one byte as uppercase hex without a leading zero: 0x0A gives "A", and 0x1F gives "1F".
QString hexNoPad(char byte) { return QString::number(quint8(byte), 16).toUpper(); }

}  // namespace

std::optional<QString> judgeBlockAcknowledgement(const QByteArray& reply, const QByteArray& expectedEcho, int blockNumber) {
  if (reply.isEmpty())
    return QStringLiteral("No response writing block ") + QString::number(blockNumber);
  if (!reply.startsWith(expectedEcho))
    return QStringLiteral("Incorrect Unit replied.") + CrLf + QStringLiteral("Expected ") + hexNoPad(expectedEcho[Address]) +
           QLatin1Char(' ') + hexDigits(expectedEcho.mid(Target, TargetSize)) + CrLf + QStringLiteral("Received ") +
           hexNoPad(reply[Address]) + QLatin1Char(' ') + hexDigits(reply.mid(Target, TargetSize));
  if (reply.size() < AckSize)
    return QStringLiteral("Incomplete reply writing block ") + QString::number(blockNumber) + QStringLiteral(" (") +
           QString::number(reply.size()) + QStringLiteral(" bytes)");
  // The index is big-endian in bytes 6 and 7 and counts from 0, so block 3 must be acknowledged as
  // 0x00 0x02.
  const int acknowledged = (quint8(reply[IndexHigh]) << 8) | quint8(reply[IndexLow]);
  if (acknowledged != blockNumber - 1)
    return QStringLiteral("Block out of sync");
  return statusText(quint8(reply[Status]), quint8(reply[Detail]));
}

}  // namespace strovane
