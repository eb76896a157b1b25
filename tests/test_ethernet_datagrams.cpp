/*
 * Checks the byte-level builders and parsers of the Ethernet bootloader protocol without any
 * network. Data-driven rows compare each built request with its expected wire bytes. Other rows
 * feed status replies and acknowledgements with arbitrary leading bytes to the parsers. The rest
 * try discovery answers and bootloader address text that must be accepted or refused. Id and Data
 * are the identity and the full 24-byte block payload shared across the rows.
 */
#include "ethernet/datagrams.h"
#include "hex.h"

#include <QTest>

using namespace strovane;
using strovane::test::hex;

namespace {
const QByteArray Id = hex("1234");
// One block's payload, which each program block row expects appended unchanged after a seven-byte
// header.
const QByteArray Data = QByteArray(24, char(0xAB));
}  // namespace

class TestEthernetDatagrams : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void datagrams_data() {
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("wire");
    // Discovery is plain text, the only request in the table that does not start with 5AA5.
    QTest::newRow("discovery") << ethernet::discoveryRequest() << QByteArray("Strovane : who is out there?");
    QTest::newRow("status request") << ethernet::statusRequest() << hex("5AA50000000000");
    // After 5AA5 the identity appears twice, then the command byte: 03 in the capture row, 09 in
    // the release row.
    QTest::newRow("capture") << ethernet::capture(Id) << hex("5AA51234123403");
    QTest::newRow("release") << ethernet::release(Id) << hex("5AA51234123409");
    // Built with an empty identity, the datagram is two bytes shorter than the release above.
    QTest::newRow("release before any status reply") << ethernet::release({}) << hex("5AA5123409");
    // After the identity come a two-byte block field, zero outside a transfer, then 01 and the
    // four address bytes.
    QTest::newRow("set IP, no transfer") << ethernet::setIp(Id, 0, {192, 168, 1, 60}) << hex("5AA51234000001C0A8013C");
    // Block 200 gives the same 01C8 field that programBlock(Id, 200) writes.
    QTest::newRow("set IP during block 200") << ethernet::setIp(Id, 200, {10, 0, 0, 7}) << hex("5AA5123401C8010A000007");
    // The high byte is the rounded quotient: 200 / 256 = 0.78 gives 1, 128 / 256 = 0.5 rounds to even 0.
    QTest::newRow("block 1") << ethernet::programBlock(Id, 1, Data) << hex("5AA51234000104") + Data;
    QTest::newRow("block 128") << ethernet::programBlock(Id, 128, Data) << hex("5AA51234008004") + Data;
    QTest::newRow("block 200") << ethernet::programBlock(Id, 200, Data) << hex("5AA5123401C804") + Data;
    QTest::newRow("block 256") << ethernet::programBlock(Id, 256, Data) << hex("5AA51234010004") + Data;
    QTest::newRow("block 300") << ethernet::programBlock(Id, 300, Data) << hex("5AA51234012C04") + Data;
    // 384 / 256 = 1.5 rounds to even 2, and 384 mod 256 = 128 is the low byte, giving 0280.
    QTest::newRow("block 384") << ethernet::programBlock(Id, 384, Data) << hex("5AA51234028004") + Data;
    // 30000 / 256 = 117.19 rounds to 117 = 0x75, and 30000 mod 256 = 48 = 0x30.
    QTest::newRow("block 30000") << ethernet::programBlock(Id, 30000, Data) << hex("5AA51234753004") + Data;
  }
  void datagrams() {
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, wire);
    // Comparing spaced hex makes a mismatch readable in the failure message.
    QCOMPARE(built.toHex(' '), wire.toHex(' '));
  }

  // Status answers and acknowledgements are any 19 bytes; only the bytes the protocol names are read, whatever the
  // module writes in the others.
  void answers_areReadOnlyWhereTheProtocolNamesTheirBytes_data() {
    QTest::addColumn<QByteArray>("head");  // bytes 0 to 9
    QTest::newRow("the request's header repeated") << hex("5AA50000000000000000");
    QTest::newRow("zeros") << QByteArray(10, '\0');
    QTest::newRow("the header the other way round") << hex("A55A1234123404000000");
    QTest::newRow("anything") << hex("DEADBEEF0102030405FF");
  }
  void answers_areReadOnlyWhereTheProtocolNamesTheirBytes() {
    QFETCH(QByteArray, head);
    // 10 + 2 + 4 + 1 + 1 + 1 = 19 bytes: identity at bytes 10 to 11, IPv4 at 12 to 15, state at
    // 16, code at 17, and a last byte that neither parser reports.
    const QByteArray answer = head + hex("1234" "C0A80132" "40" "08") + hex("7E");
    const auto r = ethernet::parseStatusReply(answer);
    QVERIFY(r);
    QCOMPARE(r->identity, hex("1234"));
    QCOMPARE(r->ipv4, (std::array<quint8, 4>{192, 168, 1, 50}));
    QCOMPARE(r->state, quint8(0x40));
    QCOMPARE(r->code, quint8(0x08));
    // Read as an acknowledgement for identity 1234, the same 19 bytes give the code from byte 17.
    const auto a = ethernet::parseAcknowledgement(answer, hex("1234"));
    QVERIFY(a);
    QCOMPARE(a->code, quint8(0x08));
    QVERIFY(!a->repeatedSequence);  // none of these repeats a program block's header
    // Both parsers refuse lengths of 20, 18 and 0 bytes; only exactly 19 bytes is accepted.
    for (const QByteArray& other : {answer + hex("00"), answer.first(18), QByteArray()})
      QVERIFY2(!ethernet::parseStatusReply(other) && !ethernet::parseAcknowledgement(other, hex("1234")),
               other.toHex().constData());
  }

  // An acknowledgement that repeats a program block's header of its bootloader names the block it acknowledges.
  void acknowledgement_repeatingABlockHeader_namesItsBlock() {
    // 19 bytes whose first seven equal the header programBlock(Id, 200) builds.
    const QByteArray ack = hex("5AA5" "1234" "01C8" "04" "000000" "1234" "C0A80132" "40" "00" "00");
    QCOMPARE(ethernet::parseAcknowledgement(ack, hex("1234"))->repeatedSequence, std::optional(ethernet::sequenceField(200)));
    QCOMPARE(ethernet::sequenceField(200), 0x01C8);
    // Another identity, or another command, is not this bootloader's block header: the answer names no block.
    QVERIFY(!ethernet::parseAcknowledgement(ack, hex("5678"))->repeatedSequence);
    // Command byte 03 replaces 04, so identity and block field match but the header is not a
    // program block's.
    QVERIFY(!ethernet::parseAcknowledgement(hex("5AA5123401C803") + ack.mid(7), hex("1234"))->repeatedSequence);
  }

  void discoveryAnswers_areTakenOnlyWhenWellFormed_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("taken");
    // A 15-character name and CRLF fill the first 17 bytes, and the MAC follows as 17 characters.
    QTest::newRow("the module") << QByteArray("STROVANE-PDU   \r\n00:04:A3:12:34:56") << true;
    QTest::newRow("dashes, and more after") << QByteArray("RACKA1         \r\n00-04-a3-12-34-56\r\nx") << true;
    // NULs may pad the name in place of spaces and CRLF, and dots may separate the MAC.
    QTest::newRow("name padded with NULs, dots") << QByteArray("RACKA1") + QByteArray(11, '\0') + "00.04.A3.12.34.56"
                                                  << true;
    // Still 17 bytes before the MAC, but a visible character after the first NUL makes the answer
    // refused.
    QTest::newRow("text after a NUL") << QByteArray("RACKA1") + QByteArray(1, '\0') + "X" + QByteArray(9, '\0') +
                                             "00:04:A3:12:34:56"
                                      << false;
    QTest::newRow("short") << QByteArray("PDU") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no MAC") << QByteArray("STROVANE-PDU   \r\n00:04:A3:12:34:5G") << false;
    // All five separators in the MAC must be the same character.
    QTest::newRow("mixed separators") << QByteArray("STROVANE-PDU   \r\n00:04-A3:12:34:56") << false;
    QTest::newRow("control characters") << QByteArray("STROVANE\x01PDU   \r\n00:04:A3:12:34:56") << false;
    QTest::newRow("junk") << QByteArray(64, char(0x55)) << false;
  }
  void discoveryAnswers_areTakenOnlyWhenWellFormed() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, taken);
    const auto d = ethernet::parseDiscoveryReply(datagram);
    QCOMPARE(d.has_value(), taken);
    if (taken) {
      // 17 characters: six two-digit pairs and five separators.
      QCOMPARE(d->mac.size(), 17);
      QVERIFY(!d->netbiosName.isEmpty() && !d->netbiosName.contains(QChar(0)));
    }
  }

  void bootloaderIp_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("192.168.1.50") << "192.168.1.50" << true;
    QTest::newRow("223.0.0.1") << "223.0.0.1" << true;
    // These rows bound the first part to 1..223 and the last part to 1..254, and require exactly
    // four plain decimal parts.
    QTest::newRow("first part 0") << "0.1.2.3" << false;
    QTest::newRow("first part above 223") << "224.1.1.1" << false;
    QTest::newRow("last part 0") << "10.0.0.0" << false;
    QTest::newRow("last part 255") << "10.0.0.255" << false;
    QTest::newRow("three parts") << "10.0.0" << false;
    QTest::newRow("five parts") << "10.0.0.1.5" << false;
    QTest::newRow("empty part") << "10..0.1" << false;
    QTest::newRow("part above 255") << "10.0.0.256" << false;
    QTest::newRow("the bootloader group") << "230.10.10.11" << false;
    QTest::newRow("letters") << "10.1a.0.1" << false;
    QTest::newRow("sign") << "10.+1.0.1" << false;
    QTest::newRow("the design text") << "xxx.xxx.xxx.xxx" << false;
  }
  void bootloaderIp() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // The second argument supplies earlier values for parts that fail to parse. It is empty here,
    // so only valid rows compare the bytes.
    const ethernet::IpCheck check = ethernet::checkBootloaderIp(text, {});
    QCOMPARE(check.valid, valid);
    if (valid) {
      const QStringList parts = text.split(QLatin1Char('.'));
      for (int i = 0; i < 4; ++i)
        QCOMPARE(check.bytes[size_t(i)], qint16(parts[i].toInt()));
    }
  }

  void bootloaderIp_aFailedPartKeepsItsEarlierValue() {
    // Parts are taken one by one: 10 is read, x fails and keeps the earlier 2, 0 and 9 replace 3
    // and 4, and the fifth entry stays 0.
    const ethernet::IpCheck check = ethernet::checkBootloaderIp(QStringLiteral("10.x.0.9"), {1, 2, 3, 4, 0});
    QVERIFY(!check.valid);
    QCOMPARE(check.bytes, (std::array<qint16, 5>{10, 2, 0, 9, 0}));
  }
};

QTEST_GUILESS_MAIN(TestEthernetDatagrams)
#include "test_ethernet_datagrams.moc"
