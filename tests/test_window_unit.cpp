/*
 * Unit tests that drive the main window through its widgets against the unit simulator on a
 * pseudo-terminal, checking labels and buttons as well as the simulator's own model. Bench builds
 * the simulator, session, window and control accessors in that order, and its helpers chain into
 * the usual path: open the port, poll, enter a bootloader, write an image, then upload. Dialogs
 * are recorded rather than shown, so tests count messages and beeps. The fake reply timer is fired
 * by hand: once to send the first block, and again whenever the simulator has dropped a request.
 */
#include "app/main_window.h"
#include "window_controls.h"
#include "app/paint.h"
#include "pty_platform.h"
#include "sim/serial_server.h"
#include "tools/image_builder.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// The window on a real serial port to the unit simulator's pseudo-terminal. Timers, sockets and message
// boxes are fakes: the reply time-out is fired by the test when the unit is known not to answer.
struct Bench : test::PtyPlatform {
  // Removed with the Bench; the application folder points here, so the firmware images written by
  // writeImage are the ones an upload reads.
  QTemporaryDir folder;
  sim::SerialServer unit;
  // Declared before the window, which is built over it, so the window and its controls are
  // destroyed first.
  std::unique_ptr<UnitSession> session_;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<test::WindowControls> controls;

  // A simulator that cannot start ends the whole test run through qFatal instead of failing one
  // check.
  explicit Bench(const sim::UnitConfig& config = {}, const sim::Faults& faults = {}) : unit(config, faults) {
    platform.applicationFolder = folder.path();
    if (!unit.start())
      qFatal("simulator: %s", qPrintable(unit.errorString()));
    // Two ports are offered but openPort expects a single list entry, so the unopenable device
    // must not be listed.
    catalog.list = {{1, QStringLiteral("/dev/strovane-no-such-port"), {}}, {2, unit.devicePath(), {}}};
    session_ = std::make_unique<UnitSession>(platform);
    window = std::make_unique<MainWindow>(*session_);
    controls = std::make_unique<test::WindowControls>(*window);
  }
  test::WindowControls& w() { return *controls; }
  UnitSession& session() { return window->session; }
  // Valid only because the test platform hands the upload a FakeTimer; the cast is unchecked.
  test::FakeTimer& replyTimer() { return static_cast<test::FakeTimer&>(session().upload.replyTimer()); }

  void openPort() {
    QCOMPARE(w().listcomm->count(), 1);
    w().listcomm->setCurrentRow(0);
    QVERIFY(port.isOpen());
  }
  void click(QPushButton* button) {
    QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Re-evaluates done after each panel change signal and reports whether it came true before
  // waitUntil gave up.
  bool panelsShow(const std::function<bool()>& done) {
    return test::waitUntil(&session().panels, &ProcessorPanels::changed, done);
  }
  // Opens the port and polls until both panels show their firmware versions.
  bool pollUnit() {
    openPort();
    click(w().CommandSerialPollStart);
    // The display's version label is the condition waited on; 2.1.2 is the version the simulator
    // reports by default.
    return panelsShow([&] { return w().LabelDisplayVersion->text() == QStringLiteral("Firmware 2.1.2"); });
  }
  // Enter Bootload on a panel, then Poll Start until the bootloader has reported itself and Upload is enabled.
  bool enterBootloader(QPushButton* bootload, QPushButton* upload) {
    click(bootload);
    click(w().CommandSerialPollStart);  // the bootloader reports itself while polled
    return panelsShow([&] { return upload->isEnabled(); });
  }
  void writeImage(Processor p, char letter, int records) {
    // Named after the upload's own target for that processor, so the upload finds the file in the
    // application folder.
    QFile f(QDir(folder.path()).filePath(FirmwareUpload::target(p).fileName));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(buildFirmwareImage(letter, records));
  }
  // Clicks Upload and lets the upload run to its end; the first block goes at the first tick.
  bool upload(QPushButton* button) {
    QSignalSpy finished(&session().upload, &FirmwareUpload::finished);
    click(button);
    lineControlsAre(false);
    replyTimer().fire();
    // True only if finished was emitted and its first emission reports the outcome as completed; a
    // failed upload gives false.
    return test::waitUntil(&session().upload, &FirmwareUpload::finished, [&] { return !finished.isEmpty(); }) &&
           finished.first().first().value<UploadOutcome>().completed;
  }
  // The controls that reopen, close or reconfigure the port: off while an upload holds the line.
  void lineControlsAre(bool enabled) {
    QCOMPARE(w().listcomm->isEnabled(), enabled);
    QCOMPARE(w().cmdSerial->isEnabled(), enabled);
    // The baud button also needs an open port, so it stays off when no port is open even if the
    // line is free.
    QCOMPARE(w().CommandSerialBaud->isEnabled(), enabled && port.isOpen());
  }
};

sim::UnitConfig unitAtId(quint8 id) {
  sim::UnitConfig config;
  config.unitIdByte = id;
  return config;
}

}  // namespace

class TestWindowUnit : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The display reports the relay ID plus 128: ID 5 gives 133.
  void pollStart_fillsBothPanels() {
    Bench b(unitAtId(5));
    QVERIFY(b.pollUnit());
    QCOMPARE(b.w().LabelRelayStatus->text(), QStringLiteral("Running ID=5"));
    QCOMPARE(b.w().LabelRelayBaud->text(), QStringLiteral("Baud Rate 9600"));
    QCOMPARE(b.w().LabelRelaySN->text(), QStringLiteral("Serial no 7D 10 12 34"));
    QCOMPARE(b.w().LabelRelayVersion->text(), QStringLiteral("Firmware 2.1.2"));
    QCOMPARE(b.w().LabelDisplayStatus->text(), QStringLiteral("Running ID=133"));
    QCOMPARE(b.w().LabelDisplaySN->text(), QStringLiteral("Serial no 7D 20 12 34"));
    QCOMPARE(b.w().CommandRelayBootload->text(), QStringLiteral("Enter Bootload"));
    QVERIFY(b.w().CommandRelayBootload->isEnabled());
    QVERIFY(b.w().CommandRelayIDSet->isEnabled());
    QCOMPARE(b.w().CommandDisplayBootload->text(), QStringLiteral("Enter Bootload"));
    // Asking for the relay's version stopped the poll.
    QVERIFY(!b.unit.model().polling());
    QCOMPARE(buttonColour(b.w().CommandSerialPollStart), colour::ButtonFace);
  }

  void relayBootloader_uploadThenExit() {
    Bench b;
    b.writeImage(Processor::Relay, 'R', 6);
    QVERIFY(b.pollUnit());
    QVERIFY(b.enterBootloader(b.w().CommandRelayBootload, b.w().CommandRelayUpload));
    QCOMPARE(b.w().LabelRelayStatus->text(), QStringLiteral("Bootload Mode"));
    QCOMPARE(b.w().CommandRelayBootload->text(), QStringLiteral("Exit Bootload"));
    QVERIFY(b.w().CommandRelayUpload->isEnabled());
    QVERIFY(!b.w().CommandRelayBootload->isEnabled());

    // A block every 20 ms: 68 bytes each, 3.4 kB/s.
    QObject::connect(&b.session().upload, &FirmwareUpload::progress, &b.session(), [&] { b.clock.advance(20ms); });
    QVERIFY(b.upload(b.w().CommandRelayUpload));
    b.lineControlsAre(true);
    QCOMPARE(b.w().CommandRelayUpload->text(), QStringLiteral("Programmed 6\nof 6 blocks"));
    QCOMPARE(b.w().RelayUploadProgress->value(), 6);
    // Six blocks at 20 ms each is 120 ms of fake time, which shows as 0:00.
    QCOMPARE(b.w().RelayUploadProgress->text(), QStringLiteral("3.4 kB/s, took 0:00"));
    QVERIFY(!b.w().RelayUploadProgress->isHidden());  // shown once the upload began, whether or not the window is
    QVERIFY(b.w().CommandRelayBootload->isEnabled());
    QVERIFY(!b.replyTimer().isActive());
    QVERIFY(!b.session().upload.running());
    QCOMPARE(b.unit.model().receivedBlocks(sim::Processor::Relay).size(), 6);
    QVERIFY(b.dialogs.messages.isEmpty());
    // A finished upload beeps once and opens no message box.
    QCOMPARE(b.dialogs.beeps, 1);

    b.click(b.w().CommandRelayBootload);  // Exit Bootload
    b.click(b.w().CommandSerialPollStart);
    // Leaving the bootloader and polling again brings the relay back running at the simulator's
    // default ID of 1.
    QVERIFY(b.panelsShow([&] { return b.w().LabelRelayStatus->text() == QStringLiteral("Running ID=1"); }));
    QCOMPARE(b.unit.model().mode(sim::Processor::Relay), sim::Mode::Running);
  }

  void displayBootloader_upload() {
    Bench b;
    b.writeImage(Processor::Display, 'D', 3);
    QVERIFY(b.pollUnit());
    QVERIFY(b.enterBootloader(b.w().CommandDisplayBootload, b.w().CommandDisplayUpload));
    QCOMPARE(b.w().LabelDisplayStatus->text(), QStringLiteral("Bootload Mode"));
    // In bootload mode the display panel shows a different serial number from the 7D 20 12 34 it
    // shows when running.
    QCOMPARE(b.w().LabelDisplaySN->text(), QStringLiteral("Serial no 3D 10 12 34"));
    QVERIFY(b.upload(b.w().CommandDisplayUpload));
    QCOMPARE(b.unit.model().receivedBlocks(sim::Processor::Display).size(), 3);
    QVERIFY(b.w().CommandDisplayBootload->isEnabled());
  }

  void setRelayId_movesTheRelayToOne() {
    Bench b(unitAtId(7));
    QVERIFY(b.pollUnit());
    QCOMPARE(b.w().LabelRelayStatus->text(), QStringLiteral("Running ID=7"));
    b.click(b.w().CommandRelayIDSet);
    // Setting the ID moves the relay from 7 to 1 and the display from 135 to 129, the relay ID
    // plus 128.
    QVERIFY(b.panelsShow([&] {
      return b.w().LabelRelayStatus->text() == QStringLiteral("Running ID=1") &&
             b.w().LabelDisplayStatus->text() == QStringLiteral("Running ID=129");
    }));
    QCOMPARE(b.unit.model().unitIdByte(), quint8(1));
  }

  void uploadFaults_endInTheirMessage() {
    struct Case {
      const char* name;
      sim::Faults faults;
      QString text;
    };
    // The request code here is the one the time-out hook below watches for.
    sim::Faults noAck;
    noAck.noReplyTo = {0x16};
    sim::Faults badStatus;
    badStatus.ackAtBlock[2] = {4, 12};
    sim::Faults cut;
    // With a three-block image, closing at block 2 yields the expected message "after block 2 of
    // 3".
    cut.closeAtBlock = 2;
    const QList<Case> cases{
        {"no acknowledgement", noAck, QStringLiteral("No response writing block 1")},
        {"bad status at block 2", badStatus, QStringLiteral("Failed to erase 12 of 64 locations.")},
        {"line closed at block 2", cut,
         QStringLiteral("The serial port closed during the upload, after block 2 of 3.\r\nOpen the port and upload again.")},
    };
    for (const Case& c : cases) {
      // A fresh Bench per case, so one case's faults, timers and recorded dialogs cannot leak into
      // the next.
      Bench b({}, c.faults);
      b.writeImage(Processor::Relay, 'R', 3);
      QVERIFY(b.pollUnit());
      QVERIFY(b.enterBootloader(b.w().CommandRelayBootload, b.w().CommandRelayUpload));

      QSignalSpy finished(&b.session().upload, &FirmwareUpload::finished);
      // The box opens once the handler that ended the upload (a reply, a tick, a port signal) has returned.
      bool boxWhileHandling = false;
      // Runs while finished is emitted and records whether a box had already opened by then.
      QObject::connect(&b.session().upload, &FirmwareUpload::finished, &b.session(),
                       [&] { boxWhileHandling = !b.dialogs.messages.isEmpty(); });
      // A block the unit handles without answering gets its reply time-out, as a real second would bring.
      QObject context;
      QObject::connect(&b.unit, &sim::SerialServer::requestHandled, &context,
                       [&](const QByteArray& request, const QList<QByteArray>& replies) {
                         // Only a request with that code that the simulator answered with no reply
                         // at all gets a time-out.
                         if (request.size() > 1 && quint8(request[1]) == 0x16 && replies.isEmpty())
                           QMetaObject::invokeMethod(
                               &context,
                               [&] {
                                 if (b.unit.isOpen())  // a pulled cable is noticed long before a second passes
                                   b.replyTimer().fire();
                               },
                               Qt::QueuedConnection);
                       });
      b.click(b.w().CommandRelayUpload);
      b.lineControlsAre(false);
      // Sends the first block; each later block follows a reply or the hooked time-out.
      b.replyTimer().fire();
      QVERIFY2(test::waitUntil(&b.session().upload, &FirmwareUpload::finished, [&] { return !finished.isEmpty(); }),
               c.name);
      QVERIFY(!finished.first().first().value<UploadOutcome>().completed);
      QVERIFY(!boxWhileHandling);
      // QTRY because the box opens only after the ending handler returns and the event loop runs
      // again.
      QTRY_COMPARE(b.dialogs.messages.size(), 1);
      QCOMPARE(b.dialogs.beeps, 1);
      QCOMPARE(b.dialogs.messages.first().first, QStringLiteral("Error writing to unit"));
      QCOMPARE(b.dialogs.messages.first().second, c.text);
      // Whatever the failure, the reply timer is stopped and the line controls come back on.
      QVERIFY(!b.replyTimer().isActive());
      QVERIFY(!b.session().upload.running());
      b.lineControlsAre(true);
    }
  }
};

QTEST_MAIN(TestWindowUnit)
#include "test_window_unit.moc"
