/*
 * Turns a checked record into the nine memory writes of a Program Unit run, each with its bytes,
 * its success report and log pieces, and its failure texts. Text fields become Latin-1 padded or
 * cut to a fixed width. Addresses become four bytes from their parts, and the port becomes two
 * bytes with the high byte first. The key becomes one byte per hex pair, and the key counter is a
 * single zero byte.
 */
#include "production/memory_writes.h"

#include "bytes/byte_values.h"
#include "serial/protocol.h"

#include <cmath>

namespace strovane::production {
namespace {

constexpr int TextSize = 16;
constexpr int NetBiosSize = 15;
constexpr int KeyShown = 4;

// A number value as the whole number the unit stores: rounded, halves to even, and kept within what it can store
// (the record editor has already refused anything outside; nothing here may overflow all the same).
int wholeNumber(const QString& text, int highest) {
  // With the default rounding mode a value of 2.5 gives 2 and 3.5 gives 4.
  const double n = std::nearbyint(numberValue(text));
  // A value outside 0 to highest, such as 300 for a byte, becomes 0 rather than wrapping; NaN
  // fails both comparisons and also gives 0.
  return n >= 0 && n <= highest ? int(n) : 0;
}
quint8 byteOf(const QString& text) { return quint8(wholeNumber(text, 0xFF)); }

// Truncation is on: "Lab" becomes "Lab" followed by 13 spaces, and a 20-character value keeps its
// first 16; characters outside Latin-1 become '?' under toLatin1().
QByteArray padded(const QString& text, int size) { return text.toLatin1().leftJustified(size, ' ', true); }

MemoryWrite text(quint16 start, const QString& value, const QString& label, const QString& failure) {
  const QByteArray data = padded(value, TextSize);
  const QString shown = QString::fromLatin1(data);
  // Both failure fields get the same text, and the single log piece quotes the padded value with
  // its trailing spaces.
  return {start, data, label + shown, {QLatin1Char('\'') + shown + QStringLiteral("'  ")}, failure, failure};
}

MemoryWrite address(quint16 start, const QStringList& parts, const QString& label, const QString& failure,
                    const QString& failureLog) {
  // Example: parts 192, 168, 1 and 20 give data C0 A8 01 14, the report "...192.168.1.20", and the
  // log pieces "192", ".168", ".001" and ".020" followed by two spaces.
  MemoryWrite w{start, {}, label, {}, failure, failureLog};
  QStringList shown;
  for (int i = 0; i < 4; ++i) {
    const quint8 b = byteOf(parts.value(i));
    w.data.append(char(b));
    shown.append(QString::number(b));
    w.logPieces.append((i ? QStringLiteral(".") : QString()) + QStringLiteral("%1").arg(b, 3, 10, QLatin1Char('0')));
  }
  w.report += shown.join(QLatin1Char('.'));
  w.logPieces.append(QStringLiteral("  "));
  return w;
}

}  // namespace

QString maskedKey(const QString& key) {
  // Keys of eight characters or fewer are hidden entirely; a 32-digit key shows its first four
  // digits, then 24 stars, then its last four.
  if (key.size() <= 2 * KeyShown)
    return QString(key.size(), QLatin1Char('*'));
  return key.left(KeyShown) + QString(key.size() - 2 * KeyShown, QLatin1Char('*')) + key.right(KeyShown);
}

QList<MemoryWrite> memoryWrites(const RecordCheck& record) {
  namespace memory = serial::memory;
  const auto value = [&](Row row) { return record.rows[size_t(row)].value; };
  QList<MemoryWrite> writes;
  writes << text(memory::Name, value(Instance), QStringLiteral("Instance set to "),
                 QStringLiteral("Could not set instance"))
         << text(memory::Location, value(Location), QStringLiteral("Location set to "),
                 QStringLiteral("Could not set location"));

  // The name is padded to 15 and then one space is appended, so the write is 16 bytes like the
  // text fields while the report shows only the 15.
  const QByteArray netbios = padded(value(NetBios), NetBiosSize);
  const QString netbiosShown = QString::fromLatin1(netbios);
  writes << MemoryWrite{memory::NetBios, netbios + ' ', QStringLiteral("NetBIOS set to ") + netbiosShown,
                        {QLatin1Char('\'') + netbiosShown + QStringLiteral("'  ")},
                        QStringLiteral("Could not set NetBIOS name"), QStringLiteral("Could not set NetBIOS name")};

  writes << address(memory::Ipv4Address, record.ipv4Parts, QStringLiteral("IP address set to "),
                    QStringLiteral("Could not set unit IP address"), QStringLiteral("Could not set unit IP address"))
         << address(memory::Ipv4Mask, record.maskParts, QStringLiteral("IP mask set to "),
                    QStringLiteral("Could not set unit IP mask"), QStringLiteral("Could not set unit mask"))
         << address(memory::Ipv4Gateway, record.gatewayParts, QStringLiteral("IP gateway set to "),
                    QStringLiteral("Could not set unit IP gateway"), QStringLiteral("Could not set unit IP gateway"));

  // Example: port 8080 is 0x1F90 and is sent as 1F 90.
  const int port = wholeNumber(value(TcpPort), 0xFFFF);
  writes << MemoryWrite{memory::TcpPort,
                        bytes({quint8((port >> 8) & 0xFF), quint8(port & 0xFF)}),
                        QStringLiteral("TCP control port set to ") + QString::number(port),
                        {QStringLiteral("Port") + QString::number(port) + QStringLiteral("  ")},
                        QStringLiteral("Could not set TCP control port"), QStringLiteral("Could not set TCP control port")};

  const QString key = value(Key);
  QByteArray keyBytes;
  // Each byte comes from two hex digits, so 32 digits give 16 bytes. An odd final digit is
  // dropped, and a pair that is not hex gives 0 because toUInt() fails.
  for (qsizetype i = 0; i + 1 < key.size(); i += 2)
    keyBytes.append(char(key.mid(i, 2).toUInt(nullptr, 16)));
  writes << MemoryWrite{memory::Key, keyBytes,
                        QStringLiteral("Key set to ") + maskedKey(key),
                        {QStringLiteral("Key ") + maskedKey(key) + QStringLiteral("  ")},
                        QStringLiteral("Could not set key"), QStringLiteral("Could not set key")}
         << MemoryWrite{memory::KeyCounter, QByteArray(1, '\0'), {}, {},
                        QStringLiteral("Could not zero key counter"), QStringLiteral("Could not zero key counter")};
  // Nine entries, the count that MemoryWriteCount states.
  return writes;
}

}  // namespace strovane::production
