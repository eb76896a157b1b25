/*
 * Runs the real Qt platform against a pseudo-terminal pair to check the serial port end to end. A
 * frame sent by the session must arrive byte-exact on the far end, a hang-up must close the port
 * and say so, and a port the user may not open must be listed with advice. The pty path reaches
 * the port list through an environment variable set before the session and window are built. The
 * fixture then selects that row, and the tests expect the port open afterwards.
 */
#include "app/main_window.h"
#include "window_controls.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "platform/port_numbering.h"
#include "platform/qt_serial_port.h"
#include "pty_pair.h"
#include "serial/diagnostic_line.h"
#include "serial/port_selection.h"
#include "wait.h"

#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// The real platform against a pseudo-terminal named in STROVANE_EXTRA_SERIAL_PORTS, the window's port open on it.
struct OnPty {
  test::PtyPair pty;
  test::FakeDialogs dialogs;
  QtPlatform qt{dialogs};
  // A reference into the platform owned by qt, so qt must outlive every use of it.
  SerialPort& port = qt.platform().serialPort;
  std::unique_ptr<UnitSession> session;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<test::WindowControls> controls;
  int row = -1;

  OnPty() {
    // Must be set before UnitSession is built, or the port list would not include the pty.
    qputenv(ExtraPortsVariable, pty.slavePath().toLocal8Bit());
    session = std::make_unique<UnitSession>(qt.platform());
    window = std::make_unique<MainWindow>(*session);
    controls = std::make_unique<test::WindowControls>(*window);
    // row stays -1 if no entry's tooltip starts with the slave path; the tests check it before
    // relying on the window.
    for (int i = 0; i < controls->listcomm->count(); ++i)
      if (controls->listcomm->item(i)->toolTip().startsWith(pty.slavePath()))
        row = i;
    if (row >= 0)
      controls->listcomm->setCurrentRow(row);
  }
};

}  // namespace

// What the port list's technician is told when opening `path` fails, found in a child process that runs as an
// ordinary user (root may open any device node): its diagnostic line.
QString openAsOrdinaryUser(const QString& path) {
  int out[2];
  if (::pipe(out) != 0)
    return QStringLiteral("no pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // When running as root, the child drops supplementary groups, then the group, then the user,
    // to 65534; once root is given up, groups can no longer change, hence this order. Exit code 2
    // if any step fails.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    QtSerialPort port;
    test::FakePortCatalog catalog;
    // A catalog with the single entry numbered 1 at path, so opening the real port there is what
    // gets attempted.
    catalog.list = {{1, path, {}}};
    DiagnosticLine diagnostics;
    LineOwner owner;
    PortSelection ports(port, catalog, diagnostics, owner);
    ports.rescan();
    ports.choosePort(0);
    // The diagnostic line is the answer only when exactly one entry is listed and the port stayed
    // closed; otherwise the fixed text makes the caller's prefix check fail.
    const QByteArray text = ports.entries().size() == 1 && !port.isOpen() ? diagnostics.text().toUtf8() : "opened or not listed";
    const bool written = ::write(out[1], text.constData(), size_t(text.size())) == text.size();
    ::_exit(written ? 0 : 3);
  }
  ::close(out[1]);
  QByteArray text;
  char buffer[512];
  // Reads until the child closes its end, then reaps it.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return QString::fromUtf8(text);
}

class TestSerialPty : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // A port the user may not open (the common case of a new installation: not in the dialout group) is listed, is
  // not opened, and the diagnostic line says which port and what to do.
  void aPortTheUserMayNotOpen_saysWhatToDo() {
    test::PtyPair pty;
    QVERIFY(pty.ok());
    const QByteArray node = QFile::encodeName(pty.slavePath());
    // Mode 0 denies an ordinary user, while root could still open it, hence the child process.
    QVERIFY(::chmod(node.constData(), 0) == 0);
    const QString text = openAsOrdinaryUser(pty.slavePath());
    // The entry numbered 1 is shown as COM1 with its path in brackets.
    QVERIFY2(text.startsWith(QStringLiteral("COM1 (") + pty.slavePath() + QStringLiteral(") cannot be opened: permission denied; ")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" group and log in again")), qPrintable(text));
  }

  void frameArrivesOnTheFarEnd() {
    OnPty b;
    QVERIFY(b.pty.ok());
    QVERIFY2(b.row >= 0, "the pseudo-terminal is listed");
    test::WindowControls& window = *b.controls;
    QVERIFY(b.port.isOpen());
    QVERIFY(window.FrameRelay->isEnabled());

    window.session.link.send(LineUser::Technician, QByteArray::fromHex("FA11000005"));
    // 11 bytes: 10 02, the payload, checksum FA+11+05 = 0x110 giving 0x10 doubled, then 10 03.
    QCOMPARE(b.pty.read(11, 5s).toHex(' '), QByteArray("10 02 fa 11 00 00 05 10 10 10 03"));
  }

  void unpluggedDevice_isReportedAsGone() {
    OnPty b;
    QVERIFY(b.pty.ok() && b.row >= 0);
    test::WindowControls& window = *b.controls;
    SerialPort& port = b.port;
    QVERIFY(port.isOpen());
    const QString name = window.listcomm->item(b.row)->text() + QStringLiteral(" (") + b.pty.slavePath() + QStringLiteral(")");

    // Hanging up the pty makes the port close itself; waitUntil re-checks on each openChanged.
    b.pty.hangUp();
    QVERIFY(test::waitUntil(&port, &SerialPort::openChanged, [&] { return !port.isOpen(); }));
    QCOMPARE(window.session.diagnostics.text(),
             QStringLiteral("Serial port ") + name +
                 QStringLiteral(" was lost and has been closed: the device is gone (unplugged, or switched off)."));
    // With the port gone, the serial button offers to refresh the list.
    QCOMPARE(window.cmdSerial->text(), QStringLiteral("Refresh List"));
  }
};

QTEST_MAIN(TestSerialPty)
#include "test_serial_pty.moc"
