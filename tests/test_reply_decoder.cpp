/*
 * Drives reply decoding through a test bench whose fake port feeds bytes in. Each test then checks
 * what a frame leaves behind: the stored reply, the replyReceived signal, the diagnostic line, the
 * processor panels and any bytes written back. As these cases show, a frame runs 10 02, then the
 * payload, then a checksum byte equal to the payload's byte sum modulo 256, then 10 03, and each
 * 0x10 inside is doubled. Several tests call sentBytes once and discard the result, so that the
 * next check sees only the writes made after it.
 */
#include "hex.h"
#include "link_bench.h"
#include "serial/frame_codec.h"
#include "serial/processor_panels.h"

#include <QSignalSpy>
#include <QTest>

using namespace strovane;
using strovane::test::hex;

namespace {

struct Bench : test::LinkBench {
  Bench() : LinkBench(LineSettings::Fast) {
    // Without this connection the link would still store replies, but no panel would change, so
    // every panel check below depends on it.
    QObject::connect(&link, &SerialLink::replyReceived, &panels, &ProcessorPanels::applyReply);
  }
  // All that was written since the last call, as one run of bytes.
  QByteArray sentBytes() { return sent().join(); }

  // The panels share the bench's link and fake port, and the requests they make show up in
  // sentBytes.
  ProcessorPanels panels{link, fakes.serialPort};
  // Counts replyReceived emissions; a frame that is dropped (bad checksum, too short) adds none.
  QSignalSpy replies{&link, &SerialLink::replyReceived};
};
}  // namespace

class TestReplyDecoder : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Wire bytes in; the payload stored and the diagnostic line after the frame.
  void frames_data() {
    // label2 is the whole diagnostic line after the frame. A good frame gives "03", two CRLFs and
    // the payload in hex; a bad one gives "Bad checksum" and the undoubled bytes between the
    // markers, checksum included.
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("label2");
    // Checksum 0x36 is 01+21+12+34+56+78 = 0x136 kept to its low byte.
    QTest::newRow("relay status") << hex("100201211234567836" "1003") << hex("0121123456" "78")
                                  << QStringLiteral("03\r\n\r\n0121123456" "78");
    // FA+10+06 = 0x110 gives checksum 0x10, so both the payload's 0x10 and the checksum are
    // doubled on the wire and single in the stored bytes.
    QTest::newRow("0x10 in payload and checksum") << hex("1002FA101000000610101003") << hex("FA10000006")
                                                  << QStringLiteral("03\r\n\r\nFA10000006");
    QTest::newRow("bad checksum") << hex("100201211234567899" "1003") << QByteArray()
                                  << QStringLiteral("Bad checksum 0121123456" "7899");
    // Payload 05 with checksum 05 passes and is shown, but a one-byte payload is neither stored
    // nor signalled.
    QTest::newRow("one byte payload is not kept") << hex("1002050510" "03") << QByteArray()
                                                  << QStringLiteral("03\r\n\r\n05");
    // Nothing lies between the markers, so no checksum can match and the line shows an empty byte
    // run.
    QTest::newRow("empty frame is not kept") << hex("10021003") << QByteArray() << QStringLiteral("Bad checksum ");
    const QByteArray noise = QByteArray(200, char(0x55));  // line noise that happens to form a frame
    // 201 bytes lie between the markers (200 noise bytes and the 00). 200 × 0x55 = 0x4268, whose
    // low byte 0x68 is not 00, and only the first 16 bytes are spelt out before the length.
    QTest::newRow("a long frame is shown by its start and length")
        << hex("1002") + noise + hex("00" "1003") << QByteArray()
        << QStringLiteral("Bad checksum 55555555555555555555555555555555... (201 bytes)");
    // Checksum A6 is the low byte of FD+16+3D+10+12+34 = 0x1A6; the payload's 0x10 is doubled once
    // on the wire.
    QTest::newRow("block acknowledgement is kept") << hex("1002FD163D10101234000000" "00A61003")
                                                   << hex("FD163D10123400000000") << QStringLiteral("03\r\n\r\nFD163D10123400000000");
  }
  void frames() {
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, stored);
    QFETCH(QString, label2);
    Bench b;
    b.receive(wire);
    QCOMPARE(b.link.serialReply().toHex(), stored.toHex());
    // A stored reply is signalled exactly once; an empty expectation means no signal either.
    QCOMPARE(b.replies.size(), stored.isEmpty() ? 0 : 1);
    QCOMPARE(b.diagnostics.text(), label2);
  }

  // A rejected frame neither overwrites nor clears the last good reply.
  void badChecksum_leavesTheEarlierReply() {
    Bench b;
    b.receive(serial::encodeFrame(hex("0128")));
    b.receive(hex("100201211234567899" "1003"));
    QCOMPARE(b.link.serialReply(), hex("0128"));
  }

  // The decoder keeps the partial frame across receive events; even a trailing 0x10 alone does not
  // end it, only the 03 after it.
  void frameSplitOverEvents_isHandledWhenItsLastByteArrives() {
    Bench b;
    b.receive(hex("1002012112"));
    QCOMPARE(b.replies.size(), 0);
    b.receive(hex("34567836" "10"));
    QCOMPARE(b.replies.size(), 0);
    b.receive(hex("03"));
    QCOMPARE(b.replies.size(), 1);
  }

  void twoFramesTogether_takeTwoEvents() {
    Bench b;
    // feed raises one receive event, and that event decodes only the first of the two frames; the
    // second waits in the decoder.
    b.fakes.serialPort.feed(serial::encodeFrame(hex("0128")) + serial::encodeFrame(hex("8128")));  // its own event
    QCOMPARE(b.replies.size(), 1);
    QCOMPARE(b.link.activity(), 1);
    // A further event takes the waiting second frame, raising both the reply count and the
    // activity counter.
    b.link.receiveEvent();
    QCOMPARE(b.replies.size(), 2);
    QCOMPARE(b.link.activity(), 2);
    QCOMPARE(b.link.serialReply(), hex("8128"));
  }

  void bytesAlreadyRead_areHandledWithoutMoreArriving() {
    Bench b;
    b.fakes.serialPort.feed(serial::encodeFrame(hex("0128")) + serial::encodeFrame(hex("8128")));
    // QTRY_COMPARE spins the event loop, so the link's queued follow-up event decodes the second
    // frame without new bytes arriving.
    QTRY_COMPARE(b.replies.size(), 2);  // the queued receive events run from the event loop
  }

  // The counter moves once per receive event, even for bytes that form no frame, modulo 16: 17
  // events leave 17 mod 16 = 1.
  void activity_wrapsAtSixteen() {
    Bench b;
    for (int i = 0; i < 17; ++i)
      b.receive(hex("AA"));
    QCOMPARE(b.link.activity(), 1);
  }

  void garbageFlood_neverStallsNorGrows() {
    Bench b;
    // 200000 noise bytes and 1000 escape bytes with no start marker, ending in an end marker.
    b.receive(QByteArray(200000, char(0x55)) + QByteArray(1000, char(0x10)) + hex("1003"));
    // The decoder must keep its buffer within MaxBuffered instead of growing with the flood.
    QVERIFY(b.link.decoder().buffer().size() <= serial::FrameDecoder::MaxBuffered);
    // A good frame right after the flood still decodes, so the trimming leaves the decoder in
    // step.
    b.receive(serial::encodeFrame(hex("01211234567" "8")));
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Running);
    QCOMPARE(b.panels.relay().address, quint8(1));
  }

  void whileEthernetAnswers_serialInputIsDiscarded() {
    Bench b;
    // While input is gated, received bytes are dropped before decoding: no reply, no panel change,
    // no polling flag and no activity count.
    b.link.setInputGated(true);
    b.receive(hex("100201211234567836" "1003"));
    QCOMPARE(b.replies.size(), 0);
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Unknown);
    QVERIFY(!b.link.polling());
    QCOMPARE(b.link.activity(), 0);
  }

  void relayStatus_fillsTheRelayPanel_andAsksForItsVersion() {
    Bench b;
    b.receive(hex("100201211234567836" "1003"));
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Running);
    QCOMPARE(b.panels.relay().address, quint8(1));
    QCOMPARE(b.panels.relay().heardAtBaud, std::optional<qint32>(115200));
    QCOMPARE(b.panels.relay().serial, strovane::test::hex("12345678"));
    QVERIFY(b.panels.relay().bootloadEnabled);
    QVERIFY(b.panels.relay().idSetEnabled);
    QCOMPARE(b.panels.ids().relayAddress, quint8(1));
    QCOMPARE(b.panels.ids().relayId, hex("12345678"));
    // The status reply marked polling as running, so the version request stops it first.
    QCOMPARE(b.sentBytes().toHex(' '), hex("10020027271003" "10020128291003").toHex(' '));
    QVERIFY(!b.link.polling());

    // Version reply: address, 28, the four-byte serial, then three version bytes.
    b.receive(serial::encodeFrame(hex("0128123456780201" "05")));  // relay version 2.1.5
    QCOMPARE(b.panels.relay().version, strovane::test::hex("020105"));
    // The display request goes to 0x81, with no stop frame before it, since polling is already
    // off.
    QCOMPARE(b.sentBytes().toHex(' '), serial::encodeFrame(hex("8128")).toHex(' '));

    b.receive(serial::encodeFrame(hex("81287D2012340201" "06")));  // display version 2.1.6
    QCOMPARE(b.panels.display().mode, ProcessorMode::Running);
    // The display's address 0x81 = 129 comes from the reply's first byte.
    QCOMPARE(b.panels.display().address, quint8(129));
    QCOMPARE(b.panels.display().version, strovane::test::hex("020106"));
    QCOMPARE(b.panels.display().serial, strovane::test::hex("7D201234"));
    QCOMPARE(b.panels.ids().displayAddress, quint8(129));
    QVERIFY(b.sentBytes().isEmpty());

    // Both versions known: a status reply only refreshes the relay panel and keeps polling red.
    b.receive(hex("100201211234567836" "1003"));
    QVERIFY(b.sentBytes().isEmpty());
    // The status reply sets polling again, and with nothing left to ask, nothing stops it.
    QVERIFY(b.link.polling());
  }

  void relayStatus_withTheRelayVersionKnown_asksTheDisplay() {
    Bench b;
    b.receive(serial::encodeFrame(hex("0128123456780201" "05")));  // the relay's version is known
    b.sentBytes();
    b.receive(serial::encodeFrame(hex("0021123456" "78")));
    // The display request goes to the relay's address with 0x80 set: status from 00 asks 80.
    QCOMPARE(b.sentBytes().toHex(' '), QByteArray(serial::stopPollingFrame() + serial::encodeFrame(hex("8028"))).toHex(' '));
    b.receive(serial::encodeFrame(hex("0521123456" "78")));
    // From address 05 the request goes to 0x85.
    QCOMPARE(b.sentBytes().toHex(' '), QByteArray(serial::stopPollingFrame() + serial::encodeFrame(hex("8528"))).toHex(' '));
  }

  void bootloaderStatus_showsBootloadMode() {
    Bench b;
    b.receive(serial::encodeFrame(hex("0521123456" "78")));  // the relay answered from address 5
    b.panels.scanStarted(Processor::Relay);                  // and a scan took its Bootload button
    b.sentBytes();
    // A status reply from FC puts the relay panel in Bootloader mode; Bootload stays disabled
    // after scanStarted, and the ids panel keeps relay address 5.
    b.receive(serial::encodeFrame(hex("FC21123456" "78")));
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Bootloader);
    QVERIFY(b.panels.relay().uploadEnabled);
    QVERIFY(!b.panels.relay().bootloadEnabled);  // the sender enables it after an upload
    QCOMPARE(b.panels.ids().relayAddress, quint8(5));
    QVERIFY(b.link.polling());

    // Status from FD carries the display serial in bootloader mode; afterwards the ids panel's
    // relay address reads 0.
    b.receive(serial::encodeFrame(hex("FD213D101234")));
    QCOMPARE(b.panels.display().mode, ProcessorMode::Bootloader);
    QCOMPARE(b.panels.display().serial, strovane::test::hex("3D101234"));
    QVERIFY(b.panels.display().uploadEnabled);
    QCOMPARE(b.panels.ids().displayId, hex("3D101234"));
    QCOMPARE(b.panels.ids().relayAddress, quint8(0));
    QVERIFY(b.sentBytes().isEmpty());
  }

  void otherAddressesAndTypes_onlyMarkPollingOrNothing() {
    Bench b;
    // Address 0x90 is neither relay nor display: polling is marked and the panels are untouched.
    b.receive(serial::encodeFrame(hex("9021123456" "78")));  // status from 144: polling only
    QVERIFY(b.link.polling());
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Unknown);
    QCOMPARE(b.panels.display().mode, ProcessorMode::Unknown);
    // Two bytes are stored as the reply, but with no serial the relay panel stays Unknown.
    b.receive(serial::encodeFrame(hex("0121")));  // too short for a serial number: kept, not shown
    QCOMPARE(b.link.serialReply(), hex("0121"));
    QCOMPARE(b.panels.relay().mode, ProcessorMode::Unknown);
    QVERIFY(b.sentBytes().isEmpty());
  }
};

// GUI-less main: these tests need only the event loop.
QTEST_GUILESS_MAIN(TestReplyDecoder)
#include "test_reply_decoder.moc"
