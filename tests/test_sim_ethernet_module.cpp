/*
 * Drives EthernetModule directly, without sockets, through bootloaderReply and discoveryReply.
 * Table rows send a sequence of datagrams and compare only the reply to the last one. Separate
 * tests check block order, the three answer-head forms, going quiet after a number of blocks, and
 * the discovery answer. The helpers statusReply and ack build expected answers in the Header form,
 * which copies the request's first seven bytes.
 */
#include "hex.h"
#include "sim/ethernet_module.h"

#include <QSet>
#include <QTest>

using namespace strovane::sim;
using strovane::test::hex;

namespace {

const QByteArray Status = hex("5A A5 0000 0000 00");
const QByteArray Capture = hex("5A A5 1234 1234 03");
const QByteArray Release = hex("5A A5 1234 1234 09");
// The size parameter lets a row build a block one byte short of 24.
QByteArray block(quint8 sequence, int size = 24) {
  return QByteArray(hex("5A A5 1234 00") + char(sequence) + hex("04") + QByteArray(size, char(sequence)));
}

// Status reply of the default module repeating the request's header: identity 12 34, address 192.168.1.50, then
// state and code.
QByteArray statusReply(const char* stateAndCode, const char* address = "C0A80132") {
  // The layout is 7 header bytes, 000000, identity, 4-byte address, state and code, and a trailing
  // 00, for 19 bytes in all.
  return QByteArray(hex("5A A5 0000 0000 00 000000 1234") + hex(address) + hex(stateAndCode) + hex("00"));
}
// An ack repeats the block's header (sequence at byte 5, command 04), then shows state 40
// (captured) and the given code.
QByteArray ack(quint8 sequence, const char* code) {
  return QByteArray(hex("5A A5 1234 00") + char(sequence) + hex("04 000000 1234 C0A80132 40") + hex(code) +
                    hex("00"));
}
// The default of 240 bytes is ten 24-byte blocks. The bootloader rows pass 48, which makes two
// blocks.
EthernetConfig repeatingHeader(int imageBytes = 240) {
  EthernetConfig config;
  config.imageBytes = imageBytes;
  config.answerHead = AnswerHead::Header;
  return config;
}
}  // namespace

// A module whose bootloader expects an image of two 24-byte blocks.
class TestSimEthernetModule : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Each row: datagrams sent to the bootloader port, and the reply to the last of them (empty: none).
  void bootloader_data() {
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray none;
    QTest::newRow("status") << QList{Status} << statusReply("00 00");
    // Six bytes is one short of the seven-byte header, so the datagram is ignored.
    QTest::newRow("short datagram") << QList{hex("5A A5 0000 0000")} << none;
    QTest::newRow("other magic") << QList{hex("A5 5A 0000 0000 00")} << none;
    QTest::newRow("capture has no reply") << QList{Capture} << none;
    QTest::newRow("captured") << QList{Capture, Status} << statusReply("40 00");
    // A capture naming identity 9999 leaves this 1234 module uncaptured, so the state stays 00.
    QTest::newRow("capture for another identity") << QList{hex("5A A5 9999 1234 03"), Status} << statusReply("00 00");
    QTest::newRow("released") << QList{Capture, Release, Status} << statusReply("00 00");
    QTest::newRow("new IP address") << QList{Capture, hex("5A A5 1234 0000 01 0A000007"), Status}
                                    << statusReply("40 00", "0A000007");
    // An address change is accepted only while captured. Here the status still shows C0A80132.
    QTest::newRow("new IP address while running") << QList{hex("5A A5 1234 0000 01 0A000007"), Status}
                                                  << statusReply("00 00");
    QTest::newRow("first block") << QList{Capture, block(1)} << ack(1, "00");
    QTest::newRow("last block: programmed") << QList{Capture, block(1), block(2)} << ack(2, "08");
    QTest::newRow("status after programming") << QList{Capture, block(1), block(2), Status} << statusReply("40 08");
    // A third block goes past the 48-byte image and is acked with 00, not 08.
    QTest::newRow("block beyond the image") << QList{Capture, block(1), block(2), block(3)} << ack(3, "00");
    // Release followed by a new capture resets the code from 08 to 00.
    QTest::newRow("new capture starts over") << QList{Capture, block(1), block(2), Release, Capture, Status}
                                             << statusReply("40 00");
    // Blocks get no reply unless the module is captured.
    QTest::newRow("block while running") << QList{block(1)} << none;
    QTest::newRow("short block") << QList{Capture, block(1, 23)} << none;
    // A block addressed to identity 9999 is dropped without reply.
    QTest::newRow("block for another identity")
        << QList{Capture, QByteArray(hex("5A A5 9999 0001 04") + QByteArray(24, 0))} << none;
  }
  void bootloader() {
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QByteArray, reply);
    EthernetModule module(repeatingHeader(48));
    // Each reply overwrites the previous one, so a "none" row checks that only the final datagram
    // went unanswered.
    std::optional<QByteArray> last;
    for (const QByteArray& datagram : std::as_const(datagrams))
      last = module.bootloaderReply(datagram);
    // An empty expected array stands for no reply, since a real answer is never empty.
    QCOMPARE(last.value_or(QByteArray()), reply);
  }

  void programBlocks_areKeptInOrder() {
    EthernetModule module;
    module.bootloaderReply(Capture);
    module.bootloaderReply(block(1));
    module.bootloaderReply(block(2));
    QCOMPARE(module.receivedImage(), QByteArray(24, 1) + QByteArray(24, 2));
    // The default module expects 240 / 24 = 10 blocks.
    QCOMPARE(module.expectedBlocks(), 10);  // the default 240-byte image
  }

  // Bytes 0 to 9 and 18 of every answer take the module's form; the bytes the protocol names do not change with it.
  void answerForms_fillOnlyTheBytesTheProtocolLeavesOpen() {
    QSet<QByteArray> randomHeads;
    for (AnswerHead head : {AnswerHead::Header, AnswerHead::Zeros, AnswerHead::Random}) {
      EthernetConfig config = repeatingHeader();
      config.answerHead = head;
      EthernetModule module(config);
      QCOMPARE(module.answerHead(), head);
      module.bootloaderReply(Capture);
      for (const QByteArray& request : {Status, block(1)}) {
        const QByteArray answer = module.bootloaderReply(request).value_or(QByteArray());
        QCOMPARE(answer.size(), 19);
        // Bytes 10 to 17 (identity, address, state 40, code 00) are the same in every form.
        QCOMPARE(answer.mid(10, 8), hex("1234 C0A80132 40 00"));
        // The open bytes are the first ten plus the last, byte 18.
        const QByteArray open = answer.first(10) + answer.right(1);
        if (head == AnswerHead::Header)
          QCOMPARE(open, request.first(7) + hex("000000 00"));
        else if (head == AnswerHead::Zeros)
          QCOMPARE(open, QByteArray(11, '\0'));
        else
          randomHeads.insert(open);
      }
    }
    // The set grows to 2 only if the Random module's status answer and block answer differ.
    QCOMPARE(randomHeads.size(), 2);  // new bytes in every answer
  }

  void stopAckAfterBlocks_goesQuietButStillAnswersStatus() {
    EthernetConfig config = repeatingHeader();
    config.stopAckAfterBlocks = 2;
    EthernetModule module(config);
    module.bootloaderReply(Capture);
    QVERIFY(module.bootloaderReply(block(1)));
    QVERIFY(module.bootloaderReply(block(2)));
    // After two acked blocks, the third gets nothing.
    QVERIFY(!module.bootloaderReply(block(3)));
    // The code is still 00 because 72 of the 240 bytes do not complete the image.
    QCOMPARE(module.bootloaderReply(Status).value_or(QByteArray()), statusReply("40 00"));
  }

  void discovery_answeredByTheRunningApplication() {
    EthernetConfig config = repeatingHeader();
    config.netbiosName = QStringLiteral("RACK-7");
    config.mac = QStringLiteral("00-04-A3-AB-CD-EF");
    EthernetModule module(config);
    const QByteArray reply = module.discoveryReply("Strovane : who is out there?").value_or(QByteArray());
    // The name is padded to 15 characters, followed by CR LF and the MAC exactly as configured,
    // dashes kept.
    QCOMPARE(reply, QByteArray("RACK-7         \r\n00-04-A3-AB-CD-EF"));
    QCOMPARE(reply.mid(17, 17), QByteArray("00-04-A3-AB-CD-EF"));
    // Without the final question mark the query is not recognised.
    QVERIFY(!module.discoveryReply("Strovane : who is out there"));
    module.bootloaderReply(Capture);
    // Once captured, the module no longer answers discovery.
    QVERIFY(!module.discoveryReply("Strovane : who is out there?"));
  }
};

QTEST_GUILESS_MAIN(TestSimEthernetModule)
#include "test_sim_ethernet_module.moc"
