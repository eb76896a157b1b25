/*
 * Exercises PortSelection, which lists the numbered serial ports that exist, opens the one the
 * technician chooses, and closes the port or refreshes the list from one button. It also toggles
 * the line speed and reports failures on the diagnostic line. Each test builds a Bench whose fake
 * catalog numbers four device paths while the fake serial port knows only some of them, so the
 * listing and the recorded open attempts can be compared with the fakes. The LineOwner given to
 * PortSelection decides who may change the port. While an upload or a run holds the line, the
 * technician's actions and any other user's calls leave the port as it was.
 */
#include "fake_platform.h"
#include "serial/diagnostic_line.h"
#include "serial/port_selection.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace strovane;
using test::FakeSerialPort;

namespace {

// COM1 to COM4 are numbered; /dev/fake1 and /dev/fake3 exist, /dev/fake2 and /dev/fake4 do not.
struct Bench {
  test::FakePlatform fakes;
  DiagnosticLine diagnostics;
  LineOwner owner;
  // PortSelection is built from the three members above it, and declaration order makes sure they
  // are constructed first.
  PortSelection ports{fakes.serialPort, fakes.catalog, diagnostics, owner};

  Bench() {
    for (int n = 1; n <= 4; ++n)
      fakes.catalog.list.append({n, QStringLiteral("/dev/fake%1").arg(n), {}});
    fakes.serialPort.addDevice("/dev/fake1");
    fakes.serialPort.addDevice("/dev/fake3");
    // rescan runs only after the devices are added, so the list starts as COM1 and COM3.
    ports.rescan();
  }
  // Each entry's list text is "COM" and its number, which is what the tests compare.
  QStringList listed() const {
    QStringList texts;
    for (const auto& p : ports.entries())
      texts.append(p.listText());
    return texts;
  }
};

}  // namespace

class TestPortSelection : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void checkcomms_listsEachPortThatExists() {
    Bench b;
    // COM2 is absent because /dev/fake2 was never added, even though the catalog numbers it.
    QCOMPARE(b.listed(), (QStringList{"COM1", "COM3"}));
    // Every numbered port was tried, the missing COM2 did not hide COM3, and all were closed again.
    QCOMPARE(b.fakes.serialPort.openAttempts, (QStringList{"/dev/fake1", "/dev/fake2", "/dev/fake3", "/dev/fake4"}));
    QVERIFY(!b.ports.portOpen());
    // Building the list selects nothing, so the index is -1.
    QCOMPARE(b.ports.selectedIndex(), -1);
  }

  // A port that exists but cannot be opened is listed; choosing it opens nothing, and the diagnostic line says why
  // in words a technician can act on (no message box).
  void aPortThatCannotBeOpened_isListed_andTheLineSaysWhy() {
    struct Case {
      FakeSerialPort::Device device;
      QString text;
    };
    const QList<Case> cases{
        {FakeSerialPort::Device::Busy,
         "COM2 (/dev/fake2) cannot be opened: it is in use by another program; close that program, or choose another port"},
        {FakeSerialPort::Device::Forbidden,
         "COM2 (/dev/fake2) cannot be opened: permission denied; add your user to the dialout group and log in again"},
    };
    for (const Case& c : cases) {
      Bench b;
      // A Busy or Forbidden device exists but refuses to open; after the rescan COM2 sits between
      // COM1 and COM3.
      b.fakes.serialPort.addDevice("/dev/fake2", c.device);
      b.ports.rescan();
      QCOMPARE(b.listed(), (QStringList{"COM1", "COM2", "COM3"}));
      // Index 1 is COM2 in this three-entry list; the failed open leaves nothing selected and the
      // button offering a refresh.
      b.ports.choosePort(1);
      QVERIFY(!b.ports.portOpen());
      QCOMPARE(b.ports.selectedIndex(), -1);
      QCOMPARE(b.ports.portButtonCaption(), QStringLiteral("Refresh List"));
      QCOMPARE(b.diagnostics.text(), c.text);
    }
  }

  void noPorts_leavesTheListEmpty() {
    test::FakePlatform fakes;
    DiagnosticLine diagnostics;
    LineOwner owner;
    PortSelection ports(fakes.serialPort, fakes.catalog, diagnostics, owner);
    ports.rescan();
    QVERIFY(ports.entries().isEmpty());
    QVERIFY(!ports.portOpen());
  }

  void selecting_opensThePort_andEnablesThePanel() {
    Bench b;
    // Index 1 is the second listed entry, COM3 on /dev/fake3, because COM2 is not listed.
    b.ports.choosePort(1);
    QVERIFY(b.ports.portOpen());
    QCOMPARE(b.fakes.serialPort.devicePath(), QStringLiteral("/dev/fake3"));
    QCOMPARE(b.ports.selectedIndex(), 1);
    QCOMPARE(b.ports.portButtonCaption(), QStringLiteral("Close Port"));
    QVERIFY(b.ports.offersClose());
    // The line settings are those the port last had: 9600 after start-up.
    QCOMPARE(b.fakes.serialPort.openedWith.last().text(), QStringLiteral("9600,n,8,1"));
  }

  void selectingASecondPort_closesTheFirstThenOpensIt() {
    Bench b;
    b.ports.choosePort(0);
    QVERIFY(b.ports.portOpen());
    // The spy attaches after the first open, so it sees only the close of /dev/fake1 and then the
    // open of /dev/fake3.
    QSignalSpy openChanges(&b.fakes.serialPort, &SerialPort::openChanged);
    b.ports.choosePort(1);
    QCOMPARE(openChanges.size(), 2);
    QCOMPARE(openChanges[0][0].toBool(), false);
    QCOMPARE(openChanges[1][0].toBool(), true);
    QCOMPARE(b.fakes.serialPort.devicePath(), QStringLiteral("/dev/fake3"));
  }

  void secondPortFailing_leavesClosedUnselected_withCloseCaption() {
    Bench b;
    b.ports.choosePort(0);
    b.fakes.serialPort.removeDevice("/dev/fake3");  // unplugged since the list was made
    // COM1 is closed first, then /dev/fake3 fails to open, so the port ends closed and unselected.
    // Yet the button still reads Close Port and offersClose still holds, unlike the closed state
    // that refreshOrClose leaves.
    b.ports.choosePort(1);
    QVERIFY(!b.ports.portOpen());
    QCOMPARE(b.ports.selectedIndex(), -1);
    QCOMPARE(b.ports.portButtonCaption(), QStringLiteral("Close Port"));
    QVERIFY(b.ports.offersClose());
    // Its next click refreshes the list, since the port is closed.
    b.ports.refreshOrClose();
    // Only COM1 remains, because /dev/fake3 was removed before the rebuild.
    QCOMPARE(b.listed(), (QStringList{"COM1"}));
  }

  void cmdSerial_closesWhenOpen_andRebuildsOnlyWhenClosed() {
    Bench b;
    b.ports.choosePort(0);
    // The attempt count is taken before closing, so the later comparison shows that the close
    // probed no port.
    const auto attempts = b.fakes.serialPort.openAttempts.size();
    b.ports.refreshOrClose();
    QVERIFY(!b.ports.portOpen());
    QCOMPARE(b.ports.selectedIndex(), -1);
    QCOMPARE(b.ports.portButtonCaption(), QStringLiteral("Refresh List"));
    QVERIFY(!b.ports.offersClose());
    QCOMPARE(b.fakes.serialPort.openAttempts.size(), attempts);  // not rebuilt
    QVERIFY(b.ports.portButtonEnabled());

    // A device added while the port is closed shows up on the next click, which rebuilds the list.
    b.fakes.serialPort.addDevice("/dev/fake4");
    b.ports.refreshOrClose();
    QCOMPARE(b.listed(), (QStringList{"COM1", "COM3", "COM4"}));
  }

  void baudToggle_reopensAtTheOtherSpeed_andCaptionsIt() {
    Bench b;
    b.ports.toggleLineSpeed();  // closed: nothing
    // With the port closed the caption keeps its start-up form, "Baud Rate" and a space. The
    // technician's toggles below produce "Baud rate" with a line break instead.
    QCOMPARE(b.ports.baudCaption(), QStringLiteral("Baud Rate 9600,n,8,1"));

    b.ports.choosePort(0);
    b.ports.toggleLineSpeed();
    QVERIFY(b.ports.portOpen());
    QCOMPARE(b.fakes.serialPort.openedWith.last().baud, 115200);
    QCOMPARE(b.ports.baudCaption(), QStringLiteral("Baud rate\r\n115200,n,8,1"));
    b.ports.toggleLineSpeed();
    QCOMPARE(b.fakes.serialPort.openedWith.last().baud, 9600);
    QCOMPARE(b.ports.baudCaption(), QStringLiteral("Baud rate\r\n9600,n,8,1"));
  }

  void baudToggle_fromAnyOtherSpeed_goesTo9600() {
    Bench b;
    // 57600 is neither of the two toggled speeds, so the toggle lands on 9600.
    b.fakes.serialPort.setLineSettings({57600});
    b.ports.choosePort(0);
    b.ports.toggleLineSpeed();
    QCOMPARE(b.fakes.serialPort.lineSettings().text(), QStringLiteral("9600,n,8,1"));
  }

  void baudToggle_whosReopenFails_closesAndSaysSo() {
    Bench b;
    b.ports.choosePort(0);
    // With its device gone, the reopen at 115200 fails. The port ends closed and unselected, and
    // the diagnostic text names the speed it tried.
    b.fakes.serialPort.removeDevice("/dev/fake1");
    b.ports.toggleLineSpeed();
    QVERIFY(!b.ports.portOpen());
    QCOMPARE(b.ports.selectedIndex(), -1);
    QCOMPARE(b.ports.portButtonCaption(), QStringLiteral("Refresh List"));
    QVERIFY(b.diagnostics.text().contains(QStringLiteral("could not be reopened at 115200,n,8,1")));
  }

  void closingFromElsewhere_endsAsCloseWould() {
    struct Case {
      const char* name;
      std::function<void(Bench&)> close;
    };
    // Both ways of closing, the call and the fake port closing itself, must leave the same state
    // and emit changed at least once.
    for (const Case& c : {Case{"closePort", [](Bench& b) { b.ports.closePort(); }},
                          Case{"the port closed under the panel", [](Bench& b) { b.fakes.serialPort.close(); }}}) {
      Bench b;
      b.ports.choosePort(1);
      // The spy is attached after the port is chosen, so only the close's signals count.
      QSignalSpy changes(&b.ports, &PortSelection::changed);
      c.close(b);
      QVERIFY2(!b.ports.portOpen(), c.name);
      QCOMPARE(b.ports.selectedIndex(), -1);
      QCOMPARE(b.ports.portButtonCaption(), QStringLiteral("Refresh List"));
      QVERIFY(!b.ports.offersClose());
      QVERIFY(!changes.isEmpty());
    }
  }

  // Only the holder of the line opens, closes, reopens the port or sets its speed; the technician's clicks are
  // ignored while an upload or a run holds it, and another user's calls change nothing.
  void heldLine_changesOnlyByItsHolder() {
    Bench b;
    b.ports.choosePort(0);
    QVERIFY(b.owner.take(LineUser::Upload));
    QVERIFY(b.ports.lineHeld());
    // The attempt count proves that none of the following calls opened anything.
    const auto attempts = b.fakes.serialPort.openAttempts.size();
    b.ports.choosePort(1);
    b.ports.refreshOrClose();
    b.ports.toggleLineSpeed();
    // Run and Technician are not the holder, so these calls, including the Run user's release,
    // change neither the port nor its speed.
    b.ports.setLineSpeed(LineUser::Run, 115200);
    QVERIFY(!b.ports.reopenAt(LineUser::Run, 115200).ok());
    QVERIFY(!b.ports.openFor(LineUser::Technician, QStringLiteral("/dev/fake3")).ok());
    b.ports.releasePort(LineUser::Run);
    QVERIFY(b.ports.portOpen());
    QCOMPARE(b.ports.selectedIndex(), 0);
    QCOMPARE(b.fakes.serialPort.openAttempts.size(), attempts);
    QCOMPARE(b.fakes.serialPort.lineSettings().baud, 9600);

    // Its holder does, and the caption follows the speed in use whoever set it.
    QVERIFY(b.ports.reopenAt(LineUser::Upload, 115200).ok());
    QCOMPARE(b.fakes.serialPort.openedWith.last().baud, 115200);
    // A reopen by the holder gives the "Baud Rate" caption with a space, not the line-broken form
    // a toggle gives.
    QCOMPARE(b.ports.baudCaption(), QStringLiteral("Baud Rate 115200,n,8,1"));
    b.owner.giveBack(LineUser::Upload);
    QVERIFY(!b.ports.lineHeld());
    // Once the line is given back, the technician's toggle works again and goes from 115200 to
    // 9600.
    b.ports.toggleLineSpeed();
    QCOMPARE(b.fakes.serialPort.lineSettings().baud, 9600);
    QCOMPARE(b.ports.baudCaption(), QStringLiteral("Baud rate\r\n9600,n,8,1"));
  }

  void vanishingPort_isClosedAsCloseWould_andReported() {
    Bench b;
    b.ports.choosePort(1);
    // vanish makes the open device disappear. The port must end as after a close, and the
    // diagnostic text names COM3 and its path.
    b.fakes.serialPort.vanish();
    QVERIFY(!b.ports.portOpen());
    QCOMPARE(b.ports.selectedIndex(), -1);
    QCOMPARE(b.ports.portButtonCaption(), QStringLiteral("Refresh List"));
    QVERIFY(!b.ports.offersClose());
    QCOMPARE(b.diagnostics.text(), QStringLiteral("Serial port COM3 (/dev/fake3) was lost and has been closed: the device is "
                                                  "gone (unplugged, or switched off)."));
  }
};

QTEST_GUILESS_MAIN(TestPortSelection)
#include "test_port_selection.moc"
