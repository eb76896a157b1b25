/*
 * Checks a record's twelve fields for the editor grid and turns number text into values.
 * checkRecord copies the fields into a RecordCheck, and a Checker bound to it fills in defaults
 * and writes each failing check's text into its row. A later failure in the same row overwrites
 * the earlier text, while the row's failing flag stays set. The unit ID is read first, because the
 * address, port and key rows either take defaults or become required depending on whether the ID
 * is the master's.
 */
#include "production/record_check.h"

#include <cmath>
#include <limits>

namespace strovane::production {
namespace {

constexpr int NameLength = 16;
constexpr int NetBiosLength = 15;
constexpr int KeyLength = 32;
constexpr double LowestPort = 1, HighestPort = 65535;
constexpr double HighestOctet = 255;
const QString MasterRole = QStringLiteral("Master");
const QString SlaveRole = QStringLiteral("Slave");

// Only space, tab, LF and CR count as blanks; numberValue skips them anywhere, so " 1 2" reads as
// 12.
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'); }
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isUpperHex(QChar c) { return isDigit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')); }

class Checker {
 public:
  explicit Checker(RecordCheck& check) : check_(check) {}
  // Sets both the text and the flag; nothing ever clears failing, so one failure in a row is
  // enough to make the record invalid.
  void fail(Row row, const QString& status) {
    check_.rows[row].status = status;
    check_.rows[row].failing = true;
  }
  QString& value(Row row) { return check_.rows[row].value; }

  // An empty value gets "No data"; a 17-character name checked against 16 gets ">16 chars".
  void length(Row row, int longest) {
    if (value(row).size() > longest)
      fail(row, QStringLiteral(">") + QString::number(longest) + QStringLiteral(" chars"));
    if (value(row).isEmpty())
      fail(row, QStringLiteral("No data"));
  }

  // An address row: a default for units other than a master, then four parts of 0 to 255.
  QStringList address(Row row, const QString& fallback) {
    // Only a non-master is given the default; its status reads DEFAULT without failing, and a
    // later failure replaces that text.
    if (value(row).isEmpty() && check_.unitId != MasterId) {
      value(row) = fallback;
      check_.rows[row].status = Default;
    }
    const QStringList parts = value(row).split(QLatin1Char('.'));
    // Splitting an empty text gives one empty part, hence the separate emptiness test; "1.2.3"
    // fails but its three parts are still returned.
    if (value(row).isEmpty() || parts.size() != 4) {
      fail(row, QStringLiteral("Not 4 numbers"));
      return value(row).isEmpty() ? QStringList() : parts;
    }
    for (const QString& part : parts) {
      // Each part counts by its leading number, so "256" fails and "10" passes; every part out of
      // range writes the same text again.
      const double n = numberValue(part);
      if (!(n >= 0 && n <= HighestOctet))
        fail(row, QStringLiteral("Ranges 0-255"));
    }
    return parts;
  }

 private:
  RecordCheck& check_;
};

}  // namespace

// A default RecordCheck holds no failures but is still not valid, because it was never checked.
bool RecordCheck::valid() const {
  if (!checked)
    return false;
  for (const GridRow& row : rows)
    if (row.failing)
      return false;
  return true;
}

double numberValue(const QString& text) {
  QByteArray number;
  number.reserve(text.size());
  // digits tracks only mantissa digits and exponentDigits tracks those after the marker.
  bool digits = false, point = false, exponent = false, exponentDigits = false;
  for (const QChar c : text) {
    if (isBlank(c))
      continue;
    // A sign is kept only as the first character taken or straight after the marker, so "1-2"
    // stops at the dash and reads 1.
    const char a = c.toLatin1();
    if (isDigit(c)) {
      (exponent ? exponentDigits : digits) = true;
    } else if ((a == '+' || a == '-') && (number.isEmpty() || (exponent && (number.back() == 'e')))) {
    } else if (a == '.' && !point && !exponent) {
      // Only one point, and none in the exponent: "1.2.3" stops at the second point and reads 1.2.
      point = true;
    } else if ((a == 'e' || a == 'E' || a == 'd' || a == 'D') && digits && !exponent) {
      // d and D are exponent markers too and are stored as 'e', so "1.5d2" reads 150; a digit must
      // come first, so "e5" reads 0.
      exponent = true;
      number.append('e');
      continue;
    } else {
      break;
    }
    number.append(a);
  }
  // This also drops a sign after the marker: "12e-" reads 12.
  if (exponent && !exponentDigits)  // "12e" is 12
    number.truncate(number.indexOf('e'));
  bool ok = false;
  const double value = digits ? number.toDouble(&ok) : 0.0;
  return ok ? value : 0.0;
}

std::optional<qint16> unitIdOf(const QString& text) {
  // 2.5 becomes 2 and 3.5 becomes 4.
  const double rounded = std::nearbyint(numberValue(text));  // halves to even
  // 40000 yields nothing, but an unreadable ID reads 0 and yields 0.
  if (!(rounded >= std::numeric_limits<qint16>::min() && rounded <= std::numeric_limits<qint16>::max()))
    return std::nullopt;
  return qint16(rounded);
}

RecordCheck checkRecord(const QStringList& fields, const QString& defaultSlaveKey) {
  RecordCheck check;
  check.checked = true;
  // Missing fields come in as empty strings; fields beyond the twelfth are ignored.
  for (int row = 0; row < RowCount; ++row)
    check.rows[size_t(row)].value = fields.value(row);
  Checker c(check);

  const std::optional<qint16> id = unitIdOf(c.value(Id));
  check.unitId = id.value_or(0);

  c.length(Instance, NameLength);
  c.length(Location, NameLength);

  c.length(NetBios, NetBiosLength);
  const QString& netbios = c.value(NetBios);
  // Both dash checks can fire, and the later one's text is what shows.
  if (netbios.startsWith(QLatin1Char('-')))
    c.fail(NetBios, QStringLiteral("No dash first"));
  if (netbios.endsWith(QLatin1Char('-')))
    c.fail(NetBios, QStringLiteral("No dash last"));
  // Lowercase letters fail here too; each bad character writes the same text again.
  for (const QChar ch : netbios)
    if (!(isDigit(ch) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) || ch == QLatin1Char('-') || ch == QLatin1Char('_')))
      c.fail(NetBios, QStringLiteral("Invalid chars"));

  const QString& role = c.value(MasterSlave);
  if (role != SlaveRole && role != MasterRole)
    c.fail(MasterSlave, QStringLiteral("Bad value"));

  const qint16 unit = check.unitId;
  // Slaves are IDs 2 to 4. A role that does not match the ID overwrites Id's status with "Master?"
  // or "Slave?".
  const bool slaveId = unit == 2 || unit == 3 || unit == 4;
  // An ID beyond 16 bits is no ID at all.
  if (!id || (unit != MasterId && !slaveId))
    c.fail(Id, QStringLiteral("Bad value"));
  if (id && unit == MasterId && role != MasterRole)
    c.fail(Id, QStringLiteral("Master?"));
  if (id && slaveId && role != SlaveRole)
    c.fail(Id, QStringLiteral("Slave?"));

  check.ipv4Parts = c.address(Ipv4, QStringLiteral("192.168.10.100"));
  check.maskParts = c.address(Mask, QStringLiteral("255.255.255.0"));
  check.gatewayParts = c.address(Gateway, QStringLiteral("0.0.0.0"));

  if (c.value(TcpPort).isEmpty() && unit != MasterId) {
    c.value(TcpPort) = QStringLiteral("1243");
    check.rows[TcpPort].status = Default;
  }
  // An empty master port reads 0 and fails the range check.
  const double port = numberValue(c.value(TcpPort));
  if (port < LowestPort || port > HighestPort)
    c.fail(TcpPort, QStringLiteral("Range 1-65535"));

  if (!UnitTypes.contains(c.value(Type)))
    c.fail(Type, QStringLiteral("Bad type"));

  const QString& key = c.value(Key);
  // A master must carry its own 32-digit uppercase hex key; any other unit without one is given
  // defaultSlaveKey, marked DEFAULT.
  if (!key.isEmpty() || unit == MasterId) {
    if (key.size() != KeyLength)
      c.fail(Key, QStringLiteral("Needs 32 chars"));
    for (const QChar ch : key)
      if (!isUpperHex(ch))
        c.fail(Key, QStringLiteral("Use 0-9 and A-F"));
  } else {
    c.value(Key) = defaultSlaveKey;
    check.rows[Key].status = Default;
  }
  return check;
}

}  // namespace strovane::production
