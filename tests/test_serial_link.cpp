#include "hex.h"
#include "link_bench.h"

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
    QCOMPARE(b.fakes.serialPort.writes, QList<QByteArray>{hex("10020128291003")});
    QVERIFY(b.fakes.pause.sleeps.isEmpty());
  }

  void send_whilePolling_stopsPollingFirst() {
    Bench b;
    b.link.setPolling(true);
    QSignalSpy flag(&b.link, &SerialLink::pollingChanged);
    b.link.send(LineUser::Technician, hex("0128"));
    QCOMPARE(b.fakes.serialPort.writes, (QList<QByteArray>{hex("10020027271003"), hex("10020128291003")}));
    QVERIFY(!b.link.polling());
    QCOMPARE(flag.size(), 1);
    QCOMPARE(b.fakes.pause.sleeps, QList<std::chrono::milliseconds>{10ms});
  }

  void pollStop_whilePolling_sendsTheStopFrameTwice() {
    Bench b;
    b.link.setPolling(true);
    b.link.send(LineUser::Technician, hex("0027"));
    QCOMPARE(b.fakes.serialPort.writes, (QList<QByteArray>{hex("10020027271003"), hex("10020027271003")}));
  }

  void send_discardsAPartlyReceivedReply() {
    Bench b;
    b.fakes.serialPort.feed(hex("1002012112"));
    b.link.drainReceived();
    QCOMPARE(b.link.decoder().buffer(), hex("012112"));
    b.link.send(LineUser::Technician, hex("0128"));
    QVERIFY(b.link.decoder().buffer().isEmpty());
  }

  void send_toAClosedOrFailingPort_isReportedNotFatal() {
    Bench b;
    b.fakes.serialPort.close();
    b.link.send(LineUser::Technician, hex("0128"));
    QCOMPARE(b.diagnostics.text(), QStringLiteral("Serial write failed: the serial port is not open"));

    b.fakes.serialPort.open("/dev/unit");
    b.fakes.serialPort.setFailWrites(true);
    QVERIFY(!b.link.writeFrame(LineUser::Technician, hex("10020128291003")));
    QCOMPARE(b.diagnostics.text(), QStringLiteral("Serial write failed: write refused"));
  }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "test_serial_link.moc"
