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

namespace {

// The real platform against a pseudo-terminal named in STROVANE_EXTRA_SERIAL_PORTS, the window's port open on it.
struct OnPty {
  test::PtyPair pty;
  QtPlatform qt;
  std::unique_ptr<MainWindow> window;
  int row = -1;

  OnPty() {
    qputenv(ExtraPortsVariable, pty.slavePath().toLocal8Bit());
    window = std::make_unique<MainWindow>(qt.platform);
    for (int i = 0; i < window->listcomm->count(); ++i)
      if (window->listcomm->item(i)->toolTip().startsWith(pty.slavePath()))
        row = i;
    if (row >= 0)
      window->listcomm->setCurrentRow(row);
  }
};

}  // namespace

class TestSerialPty : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void frameArrivesOnTheFarEnd() {
    OnPty b;
    QVERIFY(b.pty.ok());
    QVERIFY2(b.row >= 0, "the pseudo-terminal is listed");
    MainWindow& window = *b.window;
    QVERIFY(b.qt.serialPort.isOpen());
    QVERIFY(window.FrameRelay->isEnabled());

    window.session.link.sendserialmessage(QByteArray::fromHex("FA11000005"));
    QCOMPARE(b.pty.read(11, 5s).toHex(' '), QByteArray("10 02 fa 11 00 00 05 10 10 10 03"));
  }

  void unpluggedDevice_isReportedAsGone() {
    OnPty b;
    QVERIFY(b.pty.ok() && b.row >= 0);
    MainWindow& window = *b.window;
    QtPlatform& qt = b.qt;
    QVERIFY(qt.serialPort.isOpen());
    const QString name = window.listcomm->item(b.row)->text() + QStringLiteral(" (") + b.pty.slavePath() + QStringLiteral(")");

    b.pty.hangUp();
    QVERIFY(test::waitUntil(&qt.serialPort, &SerialPort::openChanged, [&] { return !qt.serialPort.isOpen(); }));
    QCOMPARE(window.session.diagnostics.text(),
             QStringLiteral("Serial port ") + name +
                 QStringLiteral(" was lost and has been closed: the device is gone (unplugged, or switched off)."));
    QCOMPARE(window.cmdSerial->text(), QStringLiteral("Refresh List"));
  }
};

QTEST_MAIN(TestSerialPty)
#include "test_serial_pty.moc"
