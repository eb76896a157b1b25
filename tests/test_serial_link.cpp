/*
 * Checks how the serial link writes frames: one write per frame, and the stop-polling frame plus a
 * short pause first while polling is on. It also covers a half-received reply dropped on send,
 * line ownership deciding who may write, and write failures reported on the diagnostic line.
 * payloadText is checked as well, which masks key bytes before payloads reach the diagnostic line.
 */
#include "hex.h"
#include "link_bench.h"
#include "serial/frame_codec.h"
#include "serial/payload_text.h"

#include <QSignalSpy>
#include <QTest>

using namespace strovane;
using strovane::test::hex;
using namespace std::chrono_literals;

using Bench = test::LinkBench;

class TestSerialLink : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void send_writesOneFrameInOneWrite() {
    Bench b;
    b.link.send(LineUser::Technician, hex("0128"));
    // The frame for 01 28 has checksum 0x29 = 01+28, is wrapped in 10 02 … 10 03, and goes out in
    // a single write with no pause.
    QCOMPARE(b.fakes.serialPort.writes, QList<QByteArray>{hex("10020128291003")});
    QVERIFY(b.fakes.pause.sleeps.isEmpty());
  }

  void send_whilePolling_stopsPollingFirst() {
    Bench b;
    b.link.setPolling(true);
    QSignalSpy flag(&b.link, &SerialLink::pollingChanged);
    b.link.send(LineUser::Technician, hex("0128"));
    // Turning polling off sends 00 27 first, emits pollingChanged once, and pauses 10 ms before
    // the requested frame.
    QCOMPARE(b.fakes.serialPort.writes, (QList<QByteArray>{hex("10020027271003"), hex("10020128291003")}));
    QVERIFY(!b.link.polling());
    QCOMPARE(flag.size(), 1);
    QCOMPARE(b.fakes.pause.sleeps, QList<std::chrono::milliseconds>{10ms});
  }

  void pollStop_whilePolling_sendsTheStopFrameTwice() {
    Bench b;
    b.link.setPolling(true);
    b.link.send(LineUser::Technician, hex("0027"));
    // The automatic stop frame precedes the requested one even when the request is itself a stop
    // frame, so it appears twice.
    QCOMPARE(b.fakes.serialPort.writes, (QList<QByteArray>{hex("10020027271003"), hex("10020027271003")}));
  }

  void send_discardsAPartlyReceivedReply() {
    Bench b;
    b.fakes.serialPort.feed(hex("1002012112"));
    b.link.drainReceived();
    // The buffer holds the bytes after the 10 02 start marker, and they are discarded when a send
    // begins.
    QCOMPARE(b.link.decoder().buffer(), hex("012112"));
    b.link.send(LineUser::Technician, hex("0128"));
    QVERIFY(b.link.decoder().buffer().isEmpty());
  }

  // The Chaskey key never shows whole: in a key write's echo, a key read and a frame with a bad checksum only its first
  // and last two bytes are shown; other payloads are shown as they are.
  void payloadText_hidesTheKey_andNothingElse_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    QTest::newRow("key write echo") << hex("811202F010" "8F2C61D04BA97E358F2C61D04BA97E35")
                                    << "811202F0108F2C************************7E35";
    QTest::newRow("key read") << hex("811102F010" "8F2C61D04BA97E358F2C61D04BA97E35")
                              << "811102F0108F2C************************7E35";
    QTest::newRow("read from just before the key") << hex("811102EE04" "00008F2C61")
                                                   << "811102EE0400008F2C**";
    QTest::newRow("key counter") << hex("811202EF0100") << "811202EF0100";
    QTest::newRow("name") << hex("81120050" "02" "4142") << "811200500" "24142";
    QTest::newRow("version reply") << hex("01287D10123402010C") << "01287D10123402010C";
  }
  void payloadText_hidesTheKey_andNothingElse() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    QCOMPARE(serial::payloadText(payload), shown);
  }

  void diagnosticLine_showsTheKeyEchoMasked_goodOrBad() {
    Bench b;
    const QByteArray echo = hex("811202F010" "8F2C61D04BA97E358F2C61D04BA97E35");
    b.receive(serial::encodeFrame(echo));
    QCOMPARE(b.diagnostics.text(), QStringLiteral("03\r\n\r\n811202F0108F2C************************7E35"));
    // A checksum one above the right one makes the frame fail its check, and the masked text still
    // leads the Bad checksum line.
    b.receive(serial::encodeFrame(echo, quint8(serial::checksum(echo) + 1)));
    QVERIFY2(b.diagnostics.text().startsWith(QStringLiteral("Bad checksum 811202F0108F2C************************7E35")),
             qPrintable(b.diagnostics.text()));
  }

  void send_byAUserWhoDoesNotHoldTheLine_writesNothing() {
    Bench b;
    b.link.setPolling(true);
    // While Run holds the line, other users' sends and frame writes return false and write
    // nothing.
    QVERIFY(b.owner.take(LineUser::Run));
    QVERIFY(!b.link.send(LineUser::Technician, hex("0128")));
    QVERIFY(!b.link.writeFrame(LineUser::Upload, hex("10020128291003")));
    QVERIFY(b.fakes.serialPort.writes.isEmpty());
    QVERIFY(b.link.polling());  // not even the stop-polling frame
    QVERIFY(b.link.send(LineUser::Run, hex("0128")));
    // Two writes: the stop-polling frame, then 01 28.
    QCOMPARE(b.fakes.serialPort.writes.size(), 2);
  }

  void send_toAClosedOrFailingPort_isReportedNotFatal() {
    Bench b;
    b.fakes.serialPort.close();
    b.link.send(LineUser::Technician, hex("0128"));
    QCOMPARE(b.diagnostics.text(), QStringLiteral("Serial write failed: the serial port is not open"));

    b.fakes.serialPort.open("/dev/unit");
    b.fakes.serialPort.setFailWrites(true);
    // A refused write makes writeFrame return false and puts the port's error on the diagnostic
    // line.
    QVERIFY(!b.link.writeFrame(LineUser::Technician, hex("10020128291003")));
    QCOMPARE(b.diagnostics.text(), QStringLiteral("Serial write failed: write refused"));
  }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "test_serial_link.moc"
