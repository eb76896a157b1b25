#include "app/main_window.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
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
  test::FakeDialogs dialogs;
  QtPlatform qt{dialogs};
  SerialPort& port = qt.platform().serialPort;
  std::unique_ptr<UnitSession> session;
  std::unique_ptr<MainWindow> window;
  int row = -1;

  OnPty() {
    qputenv(ExtraPortsVariable, pty.slavePath().toLocal8Bit());
    session = std::make_unique<UnitSession>(qt.platform());
    window = std::make_unique<MainWindow>(*session);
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
    QVERIFY(b.port.isOpen());
    QVERIFY(window.FrameRelay->isEnabled());

    window.session.link.send(LineUser::Technician, QByteArray::fromHex("FA11000005"));
    QCOMPARE(b.pty.read(11, 5s).toHex(' '), QByteArray("10 02 fa 11 00 00 05 10 10 10 03"));
  }

  void unpluggedDevice_isReportedAsGone() {
    OnPty b;
    QVERIFY(b.pty.ok() && b.row >= 0);
    MainWindow& window = *b.window;
    SerialPort& port = b.port;
    QVERIFY(port.isOpen());
    const QString name = window.listcomm->item(b.row)->text() + QStringLiteral(" (") + b.pty.slavePath() + QStringLiteral(")");

    b.pty.hangUp();
    QVERIFY(test::waitUntil(&port, &SerialPort::openChanged, [&] { return !port.isOpen(); }));
    QCOMPARE(window.session.diagnostics.text(),
             QStringLiteral("Serial port ") + name +
                 QStringLiteral(" was lost and has been closed: the device is gone (unplugged, or switched off)."));
    QCOMPARE(window.cmdSerial->text(), QStringLiteral("Refresh List"));
  }
};

QTEST_MAIN(TestSerialPty)
#include "test_serial_pty.moc"
