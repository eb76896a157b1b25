#include "app/main_window.h"
#include "app/qt_platform.h"
#include "platform/port_numbering.h"
#include "pty_pair.h"
#include "wait.h"

#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace strovane;
using namespace std::chrono_literals;

// The real platform against a pseudo-terminal named in STROVANE_EXTRA_SERIAL_PORTS.
class TestSerialPty : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void frameArrivesOnTheFarEnd() {
    test::PtyPair pty;
    QVERIFY(pty.ok());
    qputenv(ExtraPortsVariable, pty.slavePath().toLocal8Bit());

    QtPlatform qt;
    MainWindow window(qt.platform);

    int row = -1;
    for (int i = 0; i < window.listcomm->count(); ++i)
      if (window.listcomm->item(i)->toolTip().startsWith(pty.slavePath()))
        row = i;
    QVERIFY2(row >= 0, "the pseudo-terminal is listed");
    window.listcomm->setCurrentRow(row);
    QVERIFY(qt.serialPort.isOpen());
    QVERIFY(window.FrameRelay->isEnabled());

    window.session.link.sendserialmessage(QByteArray::fromHex("FA11000005"));
    QCOMPARE(pty.read(11, 5s).toHex(' '), QByteArray("10 02 fa 11 00 00 05 10 10 10 03"));
  }

  void unpluggedDevice_isReportedAsGone() {
    test::PtyPair pty;
    QVERIFY(pty.ok());
    qputenv(ExtraPortsVariable, pty.slavePath().toLocal8Bit());
    QtPlatform qt;
    MainWindow window(qt.platform);
    const int row = window.listcomm->count() - 1;  // the extra port comes last
    window.listcomm->setCurrentRow(row);
    QVERIFY(qt.serialPort.isOpen());
    const QString name = window.listcomm->item(row)->text() + QStringLiteral(" (") + pty.slavePath() + QStringLiteral(")");

    pty.hangUp();
    QVERIFY(test::waitUntil(&qt.serialPort, &SerialPort::openChanged, [&] { return !qt.serialPort.isOpen(); }));
    QCOMPARE(window.session.diagnostics.text(),
             QStringLiteral("Serial port ") + name +
                 QStringLiteral(" was lost and has been closed: the device is gone (unplugged, or switched off)."));
    QCOMPARE(window.cmdSerial->text(), QStringLiteral("Refresh List"));
  }
};

QTEST_MAIN(TestSerialPty)
#include "test_serial_pty.moc"
