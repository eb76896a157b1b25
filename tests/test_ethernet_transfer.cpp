/*
 * Tests the Ethernet firmware transfer of a UnitSession built on fake platform pieces. Each test
 * writes an image of 24-byte blocks into a temporary application folder, starts the transfer and
 * plays the bootloader by feeding acknowledgements into the fake program endpoint. The fixture
 * first has the module report itself captured on the status socket, so the transfer has a
 * bootloader to address. Each transfer's end reaches the test through the finished signal, and
 * fake timers drive the acknowledgement timeout.
 */
#include "app/ethernet_captions.h"
#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "ethernet_replies.h"
#include "fake_platform.h"
#include "hex.h"
#include "session/unit_session.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;
using strovane::test::hex;

namespace {

const QHostAddress& Module = test::ModuleAddress;


// An image of `blocks` 24-byte blocks whose bytes tell their block apart.
QByteArray image(int blocks) {
  // Byte i of block k is (k*7+i)&0xFF, so the same offset differs between neighbouring blocks:
  // block 0 starts 0,1,2… and block 1 starts 7,8,9…
  QByteArray bytes;
  bytes.reserve(blocks * 24);
  for (int k = 0; k < blocks; ++k)
    for (int i = 0; i < 24; ++i)
      bytes.append(char((k * 7 + i) & 0xFF));
  return bytes;
}

// A session on fakes whose module has reported itself captured, with the image folder of the test's own.
struct Bench {
  QTemporaryDir folder;
  test::FakePlatform fakes;
  std::unique_ptr<UnitSession> session;
  QList<TransferOutcome> outcomes;  // every transfer's end, in order

  Bench() {
    // Set before the session is made from the platform, so the transfer looks for its image in
    // this test's folder.
    fakes.platform.applicationFolder = folder.path();
    session = std::make_unique<UnitSession>(fakes.platform);
    session->start();
    // A status request must be outstanding for the reply to count; the 0x40 reply is the captured
    // state that the transfer requires before it sends anything.
    session->ethernet.askStatus();
    status().receive(test::statusReply(0x40, 0x00), Module, 16388);
    // Connected after start(), so only outcomes of transfers the tests start themselves are
    // collected.
    QObject::connect(&transfer(), &EthernetTransfer::finished, session.get(),
                     [this](const TransferOutcome& outcome) { outcomes.append(outcome); });
  }
  EthernetTransfer& transfer() { return session->ethernetTransfer; }
  test::FakeUdpEndpoint& status() { return static_cast<test::FakeUdpEndpoint&>(*session->ethernet.statusSocket); }
  test::FakeUdpEndpoint& program() { return static_cast<test::FakeUdpEndpoint&>(transfer().programEndpoint()); }
  test::FakeTimer& ackTimer() { return static_cast<test::FakeTimer&>(transfer().ackTimer()); }
  void writeImage(const QByteArray& bytes) {
    // The refusal test expects this file name in its message, so a missing file yields an error
    // that names it.
    QFile f(QDir(folder.path()).filePath(QStringLiteral("Ethernet 2.1.6.cry")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The bootloader acknowledges the block that went with this sequence number.
  void ack(int sequence, quint8 code = 0x00, const QHostAddress& from = Module, const QByteArray& identity = hex("1234")) {
    // The identity defaults to the one the status reply gave, so a default acknowledgement matches
    // the captured module.
    program().receive(test::acknowledgement(sequence, code, identity), from, 16388);
  }
};

}  // namespace

class TestEthernetTransfer : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void tenBlocks_goOneAcknowledgementAtATime() {
    Bench b;
    const QByteArray file = image(10);
    b.writeImage(file);
    QSignalSpy progress(&b.transfer(), &EthernetTransfer::progress);
    b.transfer().start();
    QCOMPARE(b.transfer().blockCount(), qint16(10));
    QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("Reading file"));  // no block reaches 100
    // For k = 3 the datagram is 5AA5, the identity 1234, 00 03 04, then image bytes 48 to 71: one
    // block per acknowledgement, never two in flight.
    for (int k = 1; k <= 10; ++k) {
      // Taking the list and leaving it empty makes each round see only the datagram its own
      // acknowledgement released.
      const auto sent = std::exchange(b.program().sent, {});
      QCOMPARE(sent.size(), 1);
      QCOMPARE(sent[0].data, hex("5AA51234") + bytes({0x00, quint8(k), 0x04}) + file.mid((k - 1) * 24, 24));
      QCOMPARE(sent[0].host, QHostAddress(QStringLiteral("230.10.10.11")));
      QCOMPARE(sent[0].port, quint16(16388));
      QVERIFY(b.ackTimer().isActive());
      b.transfer().start();  // a second click while it runs: nothing
      // The sequence number stays at the outstanding block until it is acknowledged, so a second
      // start() changes nothing.
      QCOMPARE(b.transfer().sequenceNumber(), qint16(k));
      // Only the last acknowledgement carries code 0x08, which turns the caption to "Programmed";
      // the long test sends none and its caption stays on the count.
      b.ack(k, k == 10 ? 0x08 : 0x00);
    }
    QVERIFY(b.program().sent.isEmpty());
    // After the last block the sequence is back at zero, which is what lets the button start
    // again.
    QCOMPARE(b.transfer().sequenceNumber(), qint16(0));
    QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("Programmed\r\n10 blocks"));
    QVERIFY(!b.ackTimer().isActive());
    QCOMPARE(b.outcomes.size(), 1);
    QVERIFY(b.outcomes.first().completed);
    QCOMPARE(b.outcomes.first().block, 10);
    // One progress signal per acknowledged block, the last carrying block 10 of 10.
    QCOMPARE(progress.size(), 10);
    QCOMPARE(progress.last(), (QList<QVariant>{10, 10}));
  }

  void unusableImages_areRefusedBeforeAnyDatagram_data() {
    QTest::addColumn<std::optional<QByteArray>>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << std::optional<QByteArray>() << "No such file or directory";
    QTest::newRow("empty") << std::optional<QByteArray>(QByteArray()) << "the file is empty";
    // Two whole blocks plus one byte make 49 bytes, which cannot split into 24-byte blocks.
    QTest::newRow("partial block") << std::optional<QByteArray>(image(2) + "x")
                                   << "49 bytes are not a whole number of 24-byte blocks";
  }
  void unusableImages_areRefusedBeforeAnyDatagram() {
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(QString, reason);
    Bench b;
    // The missing row writes no file, so the reason is the system's own message for a file that
    // cannot be opened.
    if (file)
      b.writeImage(*file);
    b.transfer().start();
    QVERIFY(b.program().sent.isEmpty());
    QCOMPARE(b.outcomes.size(), 1);
    QCOMPARE(b.outcomes[0].title, QStringLiteral("Ethernet firmware file not usable"));
    const QString text = b.outcomes[0].text;
    QVERIFY2(text.contains(QStringLiteral("Ethernet 2.1.6.cry")) && text.endsWith(reason), qPrintable(text));
    // A refused image counts no blocks, and nothing goes out of the program endpoint.
    QCOMPARE(b.outcomes[0].totalBlocks, 0);
    QCOMPARE(b.transfer().sequenceNumber(), qint16(0));
    QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("Program"));
  }

  void silentModule_stopsTheTransferAfterItsTimeout() {
    Bench b;
    b.writeImage(image(5));
    b.transfer().start();
    b.ack(1);
    b.ack(2);
    // After blocks 1 and 2 are acknowledged, block 3 is outstanding and the timer waits 3000 ms
    // for its acknowledgement.
    QCOMPARE(b.ackTimer().interval(), std::chrono::milliseconds(3000));
    b.fakes.timers.advance(std::chrono::milliseconds(2999));
    QVERIFY(b.outcomes.isEmpty());
    // Cleared just before expiry, so the check below proves the timeout itself sends nothing.
    b.program().sent.clear();
    b.fakes.timers.advance(std::chrono::milliseconds(1));
    QVERIFY(b.program().sent.isEmpty());  // no resend
    QCOMPARE(b.outcomes.size(), 1);
    QVERIFY(!b.outcomes[0].completed);
    // The outcome names block 3, the outstanding one, not the last acknowledged.
    QCOMPARE(b.outcomes[0].block, 3);
    QCOMPARE(b.outcomes[0].title, QStringLiteral("Ethernet programming stopped"));
    QVERIFY(b.outcomes[0].text.startsWith(
        QStringLiteral("The Ethernet module did not acknowledge block 3 of 5 within 3 seconds")));
    QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("No reply\r\nblock 3 of 5"));
    QCOMPARE(b.transfer().sequenceNumber(), qint16(0));

    // A stopped transfer starts again from block 1.
    b.transfer().start();  // the button works again
    QCOMPARE(b.program().sent.size(), 1);
  }

  void acknowledgementFromAStranger_isIgnored() {
    Bench b;
    b.writeImage(image(2));
    b.transfer().start();
    b.program().sent.clear();
    // Even with the end code, an acknowledgement from an address other than the module's neither
    // advances nor ends the transfer.
    b.ack(1, 0x08, QHostAddress(QStringLiteral("192.168.1.99")));
    QVERIFY(b.program().sent.isEmpty());
    QCOMPARE(b.transfer().sequenceNumber(), qint16(1));
    QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("Reading file"));
    b.ack(1);
    QCOMPARE(b.program().sent.size(), 1);
  }

  // A module that writes anything but a block header in the bytes the protocol leaves open acknowledges whichever
  // block is outstanding with any 19 bytes from its address; nothing counts while no block is.
  void anAcknowledgementNamingNoBlock_countsForTheBlockOutstanding() {
    Bench b;
    b.writeImage(image(3));
    const QHostAddress from = Module;
    // Arrives before start(), so it has no block to count for and nothing is sent.
    b.program().receive(test::acknowledgementWithHead(QByteArray(10, '\0')), from, 16388);  // nothing outstanding
    b.transfer().start();
    QCOMPARE(b.program().taken().size(), 1);
    // The second head opens with bytes unlike the block header's, so it names no block either and
    // counts for block 2 as the first counted for block 1.
    for (const QByteArray& head : {QByteArray(10, '\0'), hex("A55A1234000104000000")}) {
      b.program().receive(test::acknowledgementWithHead(head), from, 16388);
      QCOMPARE(b.program().taken().size(), 1);
    }
    // This one counts for block 3, the last, and with code 0x08 ends the transfer.
    b.program().receive(test::acknowledgementWithHead(hex("0102030405060708090A"), 0x08), from, 16388);
    QVERIFY(b.program().sent.isEmpty());
    QCOMPARE(b.outcomes.size(), 1);
    QVERIFY(b.outcomes[0].completed);
    QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("Programmed\r\n3 blocks"));
  }

  // UDP may duplicate, delay or reorder: where the module repeats the block's header in its acknowledgement, one that
  // names another block (a duplicate, a late or a stray one) is not the outstanding block's.
  void duplicatedStaleAndFutureAcknowledgements_areIgnored() {
    Bench b;
    b.writeImage(image(5));
    b.transfer().start();
    QCOMPARE(b.program().taken().size(), 1);
    // Block 1 is outstanding, so acknowledgements naming blocks 2 and 6 release nothing.
    b.ack(2);  // a future one
    b.ack(6);
    QVERIFY(b.program().sent.isEmpty());
    b.ack(1);
    b.ack(1);  // its duplicate
    QCOMPARE(b.program().taken().size(), 1);
    QCOMPARE(b.transfer().sequenceNumber(), qint16(2));
    b.ack(1);  // a stale one, late
    b.ack(3);
    QVERIFY(b.program().sent.isEmpty());
    // Each block is acknowledged twice; only the first counts, and after block 5 nothing more is
    // sent.
    for (int k = 2; k <= 5; ++k) {
      b.ack(k);
      b.ack(k);
      QCOMPARE(b.program().taken().size(), k < 5 ? 1 : 0);
    }
    QCOMPARE(b.outcomes.size(), 1);
    // Completed although no acknowledgement carried 0x08: the end comes from the last block being
    // acknowledged.
    QVERIFY(b.outcomes[0].completed);
  }

  // The transfer stays with the module it started with, whatever another module answers or whichever is chosen.
  void aTransfer_staysBoundToItsModule() {
    Bench b;
    b.writeImage(image(3));
    b.transfer().start();
    const QHostAddress other(QStringLiteral("192.168.1.51"));
    b.session->ethernet.askStatus();
    // The other module answers on interface 3 with identity 5678 and is then chosen, which changes
    // the monitor's identity but not the running transfer's.
    b.status().receive(test::statusReply(0x40, 0x00, hex("5678")), other, 16388, QHostAddress(QStringLiteral("10.0.0.23")), 3);
    QCOMPARE(b.session->ethernet.modules().list().size(), 2);
    b.session->ethernet.chooseModule(1);
    QCOMPARE(b.session->ethernet.state().bootloader.identity, hex("5678"));
    // Same sequence, but from the other module's address and identity, so it does not count for
    // block 1.
    b.ack(1, 0x00, other, hex("5678"));  // the other module's, for the same sequence
    QVERIFY(b.program().taken().size() == 1);  // only block 1 so far
    for (int k = 1; k <= 3; ++k) {
      b.ack(k);
      const auto sent = std::exchange(b.program().sent, {});
      if (k < 3) {
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].data.mid(2, 2), hex("1234"));  // the first module's identity
        QCOMPARE(sent[0].interfaceIndex, 2);              // out of the interface it answers on
      }
    }
    QVERIFY(b.outcomes.size() == 1 && b.outcomes[0].completed);
  }

  void noBootloaderFound_startsNothing() {
    // No status reply arrives here, so no bootloader has been seen and start() refuses.
    test::FakePlatform fakes;
    UnitSession session(fakes.platform);
    session.start();
    QList<TransferOutcome> outcomes;
    QObject::connect(&session.ethernetTransfer, &EthernetTransfer::finished, &session,
                     [&](const TransferOutcome& o) { outcomes.append(o); });
    QVERIFY(!session.ethernetTransfer.start());
    QVERIFY(static_cast<test::FakeUdpEndpoint&>(session.ethernetTransfer.programEndpoint()).sent.isEmpty());
    QCOMPARE(outcomes.size(), 1);
    QVERIFY(outcomes[0].text.startsWith(QStringLiteral("No Ethernet module's bootloader has answered")));
  }

  void longImage_countsInHundreds_andTheSequenceWrapsAfter30000() {
    Bench b;
    const int blocks = 30002;
    const QByteArray file = image(blocks);
    b.writeImage(file);
    b.transfer().start();
    for (int k = 1; k <= blocks; ++k) {
      const QByteArray sent = b.program().sent.takeFirst().data;
      // Blocks 30001 and 30002 carry sequence numbers 1 and 2, while their payloads still come
      // from the image's blocks 30001 and 30002.
      if (k == 200 || k == 30000 || k == 30001 || k == 30002) {
        const int sequence = k > 30000 ? k - 30000 : k;
        QCOMPARE(sent.mid(4, 2), QByteArray(reinterpret_cast<const char*>(ethernet::sequenceBytes(sequence).data()), 2));
        QCOMPARE(sent.mid(7), file.mid(qsizetype(k - 1) * 24, 24));  // the image goes on where the sequence wraps
      }
      // The caption shows the outstanding block rounded down to hundreds: block 300 shows 300,
      // block 150 shows 100, and in the ten-block test no block reaches 100, so the caption stays
      // "Reading file".
      if (k == 300)
        QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("Program 300\r\nof 30002 blocks"));
      if (k == 150)
        QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("Program 100\r\nof 30002 blocks"));
      // Acknowledgements use the wrapped sequence number, as the module would repeat it.
      b.ack(k > 30000 ? k - 30000 : k);
    }
    QCOMPARE(b.outcomes.size(), 1);
    // 30002 rounds down to 30000, and with no 0x08 the caption never turns to "Programmed".
    QCOMPARE(captions::programButton(b.transfer().shown()), QStringLiteral("Program 30000\r\nof 30002 blocks"));  // no code 8
  }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestEthernetTransfer)
#include "test_ethernet_transfer.moc"
