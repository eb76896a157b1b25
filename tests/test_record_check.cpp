/*
 * Checks checkRecord, which turns a record's comma-split fields into one GridRow per field, each
 * holding a value, a status and a failing flag. It also gives valid(), unitId, and the IPv4, mask
 * and gateway parts a run writes. The data-driven table names only the rows expected to differ
 * from the plain field text. rules() fills every other row with that text, no status and not
 * failing, so a stray status anywhere fails. Further tests cover a default key from the settings
 * and numberValue's reading of a leading number.
 */
#include "production/record_check.h"

#include <QTest>

using namespace strovane::production;

namespace {

// A valid slave record and a valid master record, as fields 0 to 11.
const QString SlaveRecord = QStringLiteral("Rack A2,Room 4,RACKA2,Slave,Rack A1,2,10.0.0.2,255.255.0.0,10.0.0.1,1244,marlox_kvb_310te,00112233445566778899AABBCCDDEEFF");
// Both records have 12 fields, and each field's position equals its row index, from Instance at 0
// to Key at 11.
const QString MasterRecord = QStringLiteral("Rack A1,Room 4,RACKA1,Master,,61,10.0.0.1,255.255.0.0,10.0.0.254,1243,marlox_kvb_520te,FFEEDDCCBBAA99887766554433221100");

// The record with field `row` replaced.
QString with(const QString& record, int row, const QString& value) {
  // row must index an existing field, since QStringList's operator[] does not grow the list.
  QStringList fields = record.split(QLatin1Char(','));
  fields[row] = value;
  return fields.join(QLatin1Char(','));
}

// One expected grid row: its index, the value shown, the status text and whether it fails.
struct Expect {
  int row;
  QString value;
  QString status;
  bool failing;
};

}  // namespace

// Lets QList<Expect> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<Expect>)

class TestRecordCheck : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void rules_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QList<Expect>>("expect");  // rows not named pass with no status
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("unitId");

    // unitId reports the parsed ID even when the record is invalid, as later rows show.
    QTest::newRow("valid slave") << SlaveRecord << QList<Expect>{} << true << 2;
    QTest::newRow("valid master") << MasterRecord << QList<Expect>{} << true << 61;
    // A slave with empty network fields and an empty key gets defaults marked DEFAULT, and these
    // defaults do not fail the record.
    QTest::newRow("slave defaults") << QStringLiteral("Rack A3,Room 4,RACKA3,Slave,Rack A1,3,,,,,marlox_kvb_360te,")
                                    << QList<Expect>{{Ipv4, "192.168.10.100", "DEFAULT", false},
                                                     {Mask, "255.255.255.0", "DEFAULT", false},
                                                     {Gateway, "0.0.0.0", "DEFAULT", false},
                                                     {TcpPort, "1243", "DEFAULT", false},
                                                     {Key, "3E8B51D0A96C2F473E8B51D0A96C2F47", "DEFAULT", false}}
                                    << true << 3;
    // With ID 61, this Slave record gets Master? on its ID. Its empty network fields then fail,
    // instead of taking the defaults the ID 3 slave received.
    QTest::newRow("master without network fields")
        << QStringLiteral("Rack A1,Room 4,RACKA1,Slave,,61,,,,,marlox_kvb_310te,")
        << QList<Expect>{{Id, "61", "Master?", true},        {Ipv4, "", "Not 4 numbers", true},
                         {Mask, "", "Not 4 numbers", true},  {Gateway, "", "Not 4 numbers", true},
                         {TcpPort, "", "Range 1-65535", true}, {Key, "", "Needs 32 chars", true}}
        << false << 61;
    // Only two fields are given, so rules() expects empty values from position 2 onward. The
    // address, port and key defaults still apply, with the factory slave key. unitId is 0.
    QTest::newRow("short record: missing fields are empty")
        << QStringLiteral("Rack A2,Room 4")
        << QList<Expect>{{NetBios, "", "No data", true},
                         {MasterSlave, "", "Bad value", true},
                         {Id, "", "Bad value", true},
                         {Ipv4, "192.168.10.100", "DEFAULT", false},
                         {Mask, "255.255.255.0", "DEFAULT", false},
                         {Gateway, "0.0.0.0", "DEFAULT", false},
                         {TcpPort, "1243", "DEFAULT", false},
                         {Type, "", "Bad type", true},
                         {Key, FactorySlaveKey, "DEFAULT", false}}
        << false << 0;
    // 17 characters is one more than a name allows; an empty name reads No data.
    QTest::newRow("names: 16 characters at most, not empty")
        << with(with(SlaveRecord, Instance, QStringLiteral("ABCDEFGHIJKLMNOPQ")), Location, QString())
        << QList<Expect>{{Instance, "ABCDEFGHIJKLMNOPQ", ">16 chars", true}, {Location, "", "No data", true}} << false << 2;
    // When a name has both faults, only the trailing-dash status appears, so that check wins.
    QTest::newRow("NetBIOS: a dash first and last shows the last")
        << with(SlaveRecord, NetBios, QStringLiteral("-RACK-")) << QList<Expect>{{NetBios, "-RACK-", "No dash last", true}} << false << 2;
    QTest::newRow("NetBIOS: a dash first") << with(SlaveRecord, NetBios, QStringLiteral("-RACK"))
                                           << QList<Expect>{{NetBios, "-RACK", "No dash first", true}} << false << 2;
    QTest::newRow("NetBIOS: lower case") << with(SlaveRecord, NetBios, QStringLiteral("racka2"))
                                         << QList<Expect>{{NetBios, "racka2", "Invalid chars", true}} << false << 2;
    QTest::newRow("NetBIOS: capitals, digits, inner dash and underscore")
        << with(SlaveRecord, NetBios, QStringLiteral("RACK_A2-ROOM4XY")) << QList<Expect>{} << true << 2;
    // NetBIOS allows at most 15 characters, one fewer than the names.
    QTest::newRow("NetBIOS: 16 characters") << with(SlaveRecord, NetBios, QStringLiteral("RACK_A2-ROOM4XYZ"))
                                            << QList<Expect>{{NetBios, "RACK_A2-ROOM4XYZ", ">15 chars", true}} << false << 2;
    // M/S is case-sensitive. slave fails, and ID 2 is then flagged Slave?.
    QTest::newRow("M/S in lower case") << with(SlaveRecord, MasterSlave, QStringLiteral("slave"))
                                       << QList<Expect>{{MasterSlave, "slave", "Bad value", true}, {Id, "2", "Slave?", true}}
                                       << false << 2;
    // IDs round half to even: 61.4 gives 61, 2.5 gives 2, and both 3.5 and 4.5 give 4.
    QTest::newRow("ID 61.4 is 61") << with(MasterRecord, Id, QStringLiteral("61.4")) << QList<Expect>{} << true << 61;
    QTest::newRow("ID 2.5 is 2") << with(SlaveRecord, Id, QStringLiteral("2.5")) << QList<Expect>{} << true << 2;
    QTest::newRow("ID 3.5 is 4") << with(SlaveRecord, Id, QStringLiteral("3.5")) << QList<Expect>{} << true << 4;
    QTest::newRow("ID 4.5 is 4") << with(SlaveRecord, Id, QStringLiteral("4.5")) << QList<Expect>{} << true << 4;
    // ID 5 fails on a slave while 2 to 4 pass, yet unitId still reports 5.
    QTest::newRow("ID 5") << with(SlaveRecord, Id, QStringLiteral("5")) << QList<Expect>{{Id, "5", "Bad value", true}} << false << 5;
    // 70000 does not fit a qint16, so unitId falls back to 0.
    QTest::newRow("ID 70000 is beyond 16 bits") << with(SlaveRecord, Id, QStringLiteral("70000"))
                                                << QList<Expect>{{Id, "70000", "Bad value", true}} << false << 0;
    // A master with a slave's ID gets Slave? on its ID.
    QTest::newRow("ID 2 on a master") << with(MasterRecord, Id, QStringLiteral("2"))
                                      << QList<Expect>{{Id, "2", "Slave?", true}} << false << 2;
    QTest::newRow("IPv4 part of 300") << with(SlaveRecord, Ipv4, QStringLiteral("10.0.300.2"))
                                      << QList<Expect>{{Ipv4, "10.0.300.2", "Ranges 0-255", true}} << false << 2;
    QTest::newRow("IPv4 of three parts") << with(SlaveRecord, Ipv4, QStringLiteral("10.0.2"))
                                         << QList<Expect>{{Ipv4, "10.0.2", "Not 4 numbers", true}} << false << 2;
    // An empty part is accepted, and addressParts_areWhatTheRunWrites shows it is kept as an empty
    // string.
    QTest::newRow("IPv4 with an empty part") << with(SlaveRecord, Ipv4, QStringLiteral("10..0.2")) << QList<Expect>{} << true << 2;
    QTest::newRow("mask with a negative part") << with(SlaveRecord, Mask, QStringLiteral("255.-1.0.0"))
                                               << QList<Expect>{{Mask, "255.-1.0.0", "Ranges 0-255", true}} << false << 2;
    // The port range runs from 1 to 65535 inclusive, so 0 and 65536 just outside it both fail.
    QTest::newRow("TCP port 0") << with(SlaveRecord, TcpPort, QStringLiteral("0"))
                                << QList<Expect>{{TcpPort, "0", "Range 1-65535", true}} << false << 2;
    QTest::newRow("TCP port 65536") << with(SlaveRecord, TcpPort, QStringLiteral("65536"))
                                    << QList<Expect>{{TcpPort, "65536", "Range 1-65535", true}} << false << 2;
    // The type is matched case-sensitively.
    QTest::newRow("type in capitals") << with(SlaveRecord, Type, QStringLiteral("MARLOX_KVB_310TE"))
                                      << QList<Expect>{{Type, "MARLOX_KVB_310TE", "Bad type", true}} << false << 2;
    QTest::newRow("key in lower case") << with(SlaveRecord, Key, QStringLiteral("00112233445566778899aabbccddeeff"))
                                       << QList<Expect>{{Key, "00112233445566778899aabbccddeeff", "Use 0-9 and A-F", true}}
                                       << false << 2;
    QTest::newRow("key of 31 characters") << with(SlaveRecord, Key, QStringLiteral("00112233445566778899AABBCCDDEEF"))
                                          << QList<Expect>{{Key, "00112233445566778899AABBCCDDEEF", "Needs 32 chars", true}}
                                          << false << 2;
    // When a key has both a bad letter and the wrong length, the letter status is the one shown.
    QTest::newRow("key of 31 with a bad letter shows the letter")
        << with(SlaveRecord, Key, QStringLiteral("00112233445566778899AABBCCDDEEG"))
        << QList<Expect>{{Key, "00112233445566778899AABBCCDDEEG", "Use 0-9 and A-F", true}} << false << 2;
  }
  void rules() {
    QFETCH(QString, record);
    QFETCH(QList<Expect>, expect);
    QFETCH(bool, valid);
    QFETCH(int, unitId);
    // The record is split twice the same way, so each field lines up with its grid row by index.
    const RecordCheck check = checkRecord(record.split(QLatin1Char(',')));
    const QStringList fields = record.split(QLatin1Char(','));
    for (int row = 0; row < RowCount; ++row) {
      // The default expectation is the field's text (empty past the end, through value()), with no
      // status and not failing. A named Expect replaces it.
      Expect e{row, fields.value(row), QString(), false};
      for (const Expect& named : expect)
        if (named.row == row)
          e = named;
      const GridRow& got = check.rows[size_t(row)];
      // Failure messages number the rows from 1.
      QVERIFY2(got.value == e.value, qPrintable(QStringLiteral("row %1 value %2").arg(row + 1).arg(got.value)));
      QVERIFY2(got.status == e.status, qPrintable(QStringLiteral("row %1 status %2").arg(row + 1).arg(got.status)));
      QVERIFY2(got.failing == e.failing, qPrintable(QStringLiteral("row %1 failing").arg(row + 1)));
    }
    QCOMPARE(check.valid(), valid);
    QCOMPARE(check.unitId, qint16(unitId));
  }

  void addressParts_areWhatTheRunWrites() {
    // The empty mask takes the parts 255, 255, 255 and 0. The IPv4 parts keep the empty part as
    // written.
    const RecordCheck check = checkRecord(QStringLiteral("A,B,C,Slave,,2,10..0.2,,1.2.3.4,,marlox_kvb_310te,").split(QLatin1Char(',')));
    QCOMPARE(check.ipv4Parts, (QStringList{"10", "", "0", "2"}));
    QCOMPARE(check.maskParts, (QStringList{"255", "255", "255", "0"}));
    QCOMPARE(check.gatewayParts, (QStringList{"1", "2", "3", "4"}));
  }

  void aSlaveKeyFromTheSettings_isTheDefault() {
    // The second argument is a slave key from the settings, used in place of the factory key when
    // the key field is empty.
    const RecordCheck check = checkRecord(with(SlaveRecord, Key, QString()).split(QLatin1Char(',')),
                                          QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    QCOMPARE(check.rows[Key].value, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    QCOMPARE(check.rows[Key].status, QStringLiteral("DEFAULT"));
  }

  // numberValue reads the leading number. Blanks anywhere are skipped, an e without digits ends
  // the number, and text with no digits or with a doubled sign gives 0.
  void numberValue_readsTheLeadingNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("whole") << "61" << 61.0;
    QTest::newRow("decimal") << "61.4" << 61.4;
    QTest::newRow("trailing letters") << "12abc" << 12.0;
    QTest::newRow("blanks anywhere") << " 1 2" << 12.0;
    QTest::newRow("exponent") << "1.5e2" << 150.0;
    QTest::newRow("exponent without digits") << "12e" << 12.0;
    QTest::newRow("sign") << "-3" << -3.0;
    QTest::newRow("point first") << ".5" << 0.5;
    QTest::newRow("no number") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("two signs") << "--5" << 0.0;
  }
  void numberValue_readsTheLeadingNumber() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(numberValue(text), value);
  }
};

QTEST_GUILESS_MAIN(TestRecordCheck)
#include "test_record_check.moc"
