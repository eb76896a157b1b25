/*
 * Checks the simulator's command line. addSimOptions registers the options on a
 * QCommandLineParser, and readSimOptions turns the parsed values into SimOptions. The tests cover
 * defaults, values derived from the relay serial, overrides, fault and Ethernet settings, several
 * modules, and refusal of bad values with an error that begins with the option's name. The local
 * read() performs both steps the way the program would.
 */
#include "hex.h"
#include "sim/options.h"

#include <QCommandLineParser>
#include <QTest>

using namespace strovane::sim;
using strovane::test::hex;

namespace {

// Returns nullopt when either the parser or readSimOptions rejects the arguments. In that case the
// message is written to error, if one is given.
std::optional<SimOptions> read(const QStringList& arguments, QString* error = nullptr) {
  QCommandLineParser parser;
  addSimOptions(parser);
  // QCommandLineParser treats the first argument as the program name, so one is put in front.
  if (!parser.parse(QStringList{QStringLiteral("strovane-unit-sim")} + arguments)) {
    if (error)
      *error = parser.errorText();
    return std::nullopt;
  }
  return readSimOptions(parser, error);
}
}  // namespace

class TestSimOptions : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void none_giveAHealthyDefaultUnit() {
    const std::optional<SimOptions> options = read({});
    QVERIFY(options);
    // By default the display serial is the relay serial with 7D20 in place of 7D10.
    QCOMPARE(toBytes(options->unit.relaySerial), hex("7D101234"));
    QCOMPARE(toBytes(options->unit.displaySerial), hex("7D201234"));
    QCOMPARE(options->unit.unitIdByte, quint8(1));
    QCOMPARE(toBytes(options->unit.relayVersion), hex("020102"));
    QCOMPARE(toBytes(options->unit.displayVersion), hex("020102"));
    // The human serial is 16 bytes, the last of which is 0x01.
    QCOMPARE(options->unit.humanSerial, QByteArray("KVB3101234_R501\x01"));
    QVERIFY(options->faults.noReplyTo.isEmpty());
    QVERIFY(!options->faults.badChecksum && !options->faults.silentAfterFrames && !options->faults.closeAtBlock);
    // Without options the UDP side and pacing are off, and no link or trace path is set.
    QVERIFY(!options->udp && !options->pace);
    QVERIFY(options->serialLink.isEmpty() && options->tracePath.isEmpty());
  }

  void relaySerial_bringsItsDisplayAndHumanSerial() {
    // Changing only the relay serial also changes the derived display serial (7D201320) and human
    // serial.
    const std::optional<SimOptions> options = read({QStringLiteral("--relay-serial"), QStringLiteral("7D101320")});
    QVERIFY(options);
    QCOMPARE(toBytes(options->unit.displaySerial), hex("7D201320"));
    QCOMPARE(options->unit.humanSerial, QByteArray("KVB3601320_R503\x03"));
  }

  void unitValues_overrideTheDefaults() {
    // The serial accepts a 0x prefix and lowercase, the human serial accepts \x escapes, the unit
    // ID is read as hex, and versions are three dotted decimal numbers.
    const std::optional<SimOptions> options =
        read({QStringLiteral("--human-serial"), QStringLiteral("KVB31\\x00\\x10"), QStringLiteral("--relay-serial"),
              QStringLiteral("0x7d112345"), QStringLiteral("--display-serial"), QStringLiteral("7D212346"),
              QStringLiteral("--unit-id"), QStringLiteral("0x61"), QStringLiteral("--relay-version"),
              QStringLiteral("2.1.3"), QStringLiteral("--display-version"), QStringLiteral("10.0.255")});
    QVERIFY(options);
    QCOMPARE(toBytes(options->unit.relaySerial), hex("7D112345"));
    QCOMPARE(toBytes(options->unit.displaySerial), hex("7D212346"));
    QCOMPARE(options->unit.unitIdByte, quint8(0x61));
    QCOMPARE(toBytes(options->unit.relayVersion), hex("020103"));
    QCOMPARE(toBytes(options->unit.displayVersion), hex("0A00FF"));
    // Seven bytes of human serial are padded to 16 with 0xFF: 5 + 2 + 9.
    QCOMPARE(options->unit.humanSerial, QByteArray("KVB31") + hex("0010") + QByteArray(9, char(0xFF)));
  }

  void faults_andSides() {
    // --no-reply and --ack-status can be repeated, and each repeat adds an entry.
    const std::optional<SimOptions> options = read(
        {QStringLiteral("--no-reply"), QStringLiteral("28"), QStringLiteral("--no-reply"), QStringLiteral("0x23"),
         QStringLiteral("--bad-checksum"), QStringLiteral("--display-serial-mismatch"), QStringLiteral("--ack-status"),
         QStringLiteral("2:4:12"), QStringLiteral("--ack-status"), QStringLiteral("3:1:0"),
         QStringLiteral("--silent-after"), QStringLiteral("5"), QStringLiteral("--human-serial-readback-wrong"),
         QStringLiteral("--close-at-block"), QStringLiteral("7"), QStringLiteral("--garbage"), QStringLiteral("300"),
         QStringLiteral("--eth-ack-stop"), QStringLiteral("4"), QStringLiteral("--eth-ack-delay"), QStringLiteral("2"),
         QStringLiteral("--pace"), QStringLiteral("--udp"),
         QStringLiteral("--trace"), QStringLiteral("/tmp/t.jsonl"), QStringLiteral("--serial-link"),
         QStringLiteral("/tmp/unit"), QStringLiteral("--netbios"), QStringLiteral("RACK-7"), QStringLiteral("--mac"),
         QStringLiteral("00-04-A3-AB-CD-EF"), QStringLiteral("--eth-identity"), QStringLiteral("ABCD"),
         QStringLiteral("--eth-ip"), QStringLiteral("10.0.0.9"), QStringLiteral("--eth-image-bytes"),
         QStringLiteral("4800"), QStringLiteral("--eth-answer-head"), QStringLiteral("zeros")});
    QVERIFY(options);
    const Faults& faults = options->faults;
    // "28" is read as hex, giving 0x28 just as "0x23" gives 0x23.
    QCOMPARE(faults.noReplyTo, (QSet<quint8>{0x28, 0x23}));
    QVERIFY(faults.badChecksum && faults.displaySerialMismatch && faults.humanSerialReadsBackWrong);
    // --ack-status is block:status:detail, keyed by block. "2:4:12" gives block 2 status 4 and
    // detail 12, read as decimal.
    QCOMPARE(faults.ackAtBlock.size(), std::size_t(2));
    QCOMPARE(faults.ackAtBlock.at(2).status, quint8(4));
    QCOMPARE(faults.ackAtBlock.at(2).detail, quint8(12));
    QCOMPARE(faults.ackAtBlock.at(3).status, quint8(1));
    QCOMPARE(faults.silentAfterFrames, std::optional<int>(5));
    QCOMPARE(faults.closeAtBlock, std::optional<int>(7));
    QCOMPARE(faults.garbageBeforeReply, 300);
    QVERIFY(options->pace && options->udp);
    QCOMPARE(options->tracePath, QStringLiteral("/tmp/t.jsonl"));
    QCOMPARE(options->serialLink, QStringLiteral("/tmp/unit"));
    const EthernetConfig& ethernet = options->ethernet;
    QCOMPARE(ethernet.stopAckAfterBlocks, std::optional<int>(4));
    // --eth-ack-delay is counted in milliseconds.
    QCOMPARE(ethernet.ackDelay, std::optional<std::chrono::milliseconds>(2));
    QCOMPARE(ethernet.netbiosName, QStringLiteral("RACK-7"));
    QCOMPARE(ethernet.mac, QStringLiteral("00-04-A3-AB-CD-EF"));
    // Four hex digits make the two-byte identity.
    QCOMPARE(toBytes(ethernet.identity), hex("ABCD"));
    QCOMPARE(toBytes(ethernet.ipv4), hex("0A000009"));
    QCOMPARE(ethernet.imageBytes, 4800);
    QCOMPARE(ethernet.answerHead, std::optional(AnswerHead::Zeros));
    // Without --eth-answer-head the value stays empty instead of defaulting to a form.
    QVERIFY(!read({})->ethernet.answerHead);  // each module chooses
  }

  // Several modules: each answers from an address of its own, with a name, MAC, identity and address of its own.
  void severalModules_eachOfItsOwn() {
    const std::optional<SimOptions> options = read({QStringLiteral("--udp"), QStringLiteral("--eth-modules"), QStringLiteral("3")});
    QVERIFY(options);
    QCOMPARE(options->ethernetModules, 3);
    // sibling(3) offsets each value by 2 from the first module: name suffix -3, MAC 56 to 58,
    // identity 1234 to 1236, address .50 (0x32) to .52 (0x34), and source 127.0.0.3.
    const EthernetConfig third = options->ethernet.sibling(3);
    QCOMPARE(third.netbiosName, QStringLiteral("STROVANE-PDU-3"));
    QCOMPARE(third.mac, QStringLiteral("00:04:A3:12:34:58"));
    QCOMPARE(toBytes(third.identity), hex("1236"));
    QCOMPARE(toBytes(third.ipv4), hex("C0A80134"));
    QCOMPARE(third.answerFrom, QHostAddress(QStringLiteral("127.0.0.3")));
    // The first module has no answerFrom set.
    QVERIFY(options->ethernet.answerFrom.isNull());
  }

  void badValue_isRefusedWithTheOptionNamed_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("option");
    // Each row passes one option with one bad value and expects the error to name that option.
    auto row = [](const char* name, const char* option, const char* value) {
      QTest::newRow(name) << QStringList{QString::fromLatin1(option), QString::fromLatin1(value)}
                          << QString::fromLatin1(option);
    };
    // Six hex digits make three bytes, one short of a serial.
    row("serial too short", "--relay-serial", "7D1012");
    row("serial not hex", "--display-serial", "7D20123G");
    row("ID above a byte", "--unit-id", "256");
    // A version needs all three parts.
    row("version of two parts", "--relay-version", "2.1");
    row("version part above a byte", "--display-version", "2.1.256");
    // Seventeen bytes is one over the 16-byte human serial.
    row("human serial of 17 bytes", "--human-serial", "KVB3101234_R501XY");
    row("human serial bad escape", "--human-serial", "KVB\\xZZ");
    row("command not hex", "--no-reply", "2G");
    // Block numbers start at 1, so 0 is refused.
    row("ack block 0", "--ack-status", "0:1:0");
    row("ack of two parts", "--ack-status", "2:1");
    row("negative count", "--silent-after", "-1");
    row("close at no number", "--close-at-block", "x");
    row("IPv4 of three parts", "--eth-ip", "192.168.1");
    row("MAC text too short", "--mac", "00:04:A3");
    // A 16-character NetBIOS name is refused.
    row("NetBIOS name of 16", "--netbios", "ABCDEFGHIJKLMNOP");
    row("identity of 3 digits", "--eth-identity", "123");
    // The module count must lie between 1 and 9, since 0 and 10 are both refused.
    row("no modules", "--eth-modules", "0");
    row("ten modules", "--eth-modules", "10");
    row("answer form unknown", "--eth-answer-head", "ones");
  }
  void badValue_isRefusedWithTheOptionNamed() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, option);
    QString error;
    QVERIFY(!read(arguments, &error));
    // The trailing space keeps an option that is a prefix of another from matching.
    QVERIFY2(error.startsWith(option + QLatin1Char(' ')), qPrintable(error));
  }
};

QTEST_GUILESS_MAIN(TestSimOptions)
#include "test_sim_options.moc"
