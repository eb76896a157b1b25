/*
 * Works out the 16-byte human serial a unit should hold from its relay serial. The last five
 * characters must be decimal and at most 1351. The first three characters pick the model and
 * variant. modelMatchesType pairs each of the three models with exactly one record Type.
 */
#include "production/human_serial.h"

#include "bytes/byte_values.h"

namespace strovane::production {
namespace {
constexpr int LastKnownSerial = 1351;
constexpr int FirstKvb36 = 1314;
const QString Template = QStringLiteral("KVBXXXXXXXXXXXXX");
}  // namespace

ExpectedSerial expectedHumanSerial(const QString& relaySerialHex) {
  // Example: "7D101234" gives digits "01234" (1234, within range) and code "7D1". Since 1234 <
  // 1314 the bytes are "KVB31" + "01234" + "_R501" + 0x01, which is 5 + 5 + 5 + 1 = 16.
  const QString digits = relaySerialHex.right(5);
  // A string with fewer than five characters fails here, so the default result comes back: empty
  // bytes, empty model, inRange false.
  bool decimal = digits.size() == 5;
  for (const QChar c : digits)
    decimal = decimal && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  if (!decimal || digits.toInt() > LastKnownSerial)
    return {};
  const int n = digits.toInt();
  const QString code = relaySerialHex.left(3);
  ExpectedSerial expected;
  expected.inRange = true;
  // Code 7D1 splits at FirstKvb36: serials below 1314 are KVB31 with variant 0x01, and 1314 to
  // 1351 are KVB36 with 0x03.
  if (code == QLatin1String("7D1") && n < FirstKvb36)
    expected.bytes = QByteArray("KVB31") + digits.toLatin1() + "_R501" + bytes({0x01});
  else if (code == QLatin1String("7D1"))
    expected.bytes = QByteArray("KVB36") + digits.toLatin1() + "_R503" + bytes({0x03});
  else if (code == QLatin1String("7D3"))
    expected.bytes = QByteArray("KVB52") + digits.toLatin1() + "_R502" + bytes({0x02});
  // Another hardware code forms nothing: the template stands, and is never written into a unit.
  expected.model = expected.bytes.isEmpty() ? Template.left(5) : QString::fromLatin1(expected.bytes.left(5));
  // An in-range serial with another code gives empty bytes, model "KVBXX" and inRange true.
  return expected;
}

bool modelMatchesType(const QString& model, const QString& type) {
  return (model == QLatin1String("KVB31") && type == QLatin1String("marlox_kvb_310te")) ||
         (model == QLatin1String("KVB52") && type == QLatin1String("marlox_kvb_520te")) ||
         (model == QLatin1String("KVB36") && type == QLatin1String("marlox_kvb_360te"));
}

}  // namespace strovane::production
