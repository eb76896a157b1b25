/*
 * Each test injects a fault partway through an operation and checks what the window shows, the
 * message boxes, the log files and the state of the controls afterwards. Most tests build a
 * test::WindowOnSim bench around a simulated unit. The noise test instead builds a UnitSession on
 * a pseudo-terminal pair. The read-only test bind-mounts the working folder with the mount tool.
 * The close test starts the capture executable as a separate process through run(), and the
 * Ethernet test talks to a sim::EthernetServer.
 */
#include "platform/qt_platform.h"
#include "ethernet/ethernet_transfer.h"
#include "hex.h"
#include "pty_pair.h"
#include "sim/ethernet_server.h"
#include "tools/image_builder.h"
#include "window_controls.h"
#include "window_on_sim.h"

#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>

using namespace strovane;
using namespace std::chrono_literals;

// What a production bench meets: a unit unplugged in the middle of an upload or a run, a line full of noise, a
// working folder that stops taking files, the window closed in the middle of things, an Ethernet module that stops
// answering. Each is run end to end with the window; what the operator sees is checked. The test runs in network
// and mount namespaces of its own (registered NETNS).
namespace {

// Starts the program and waits up to 60 seconds for it. It counts as success only when the process
// finished in time, exited normally and returned 0, so a timeout or a crash gives false. Standard
// output followed by standard error is read even when the run failed, so a failing check can print
// it.
bool run(const QString& program, const QStringList& args, QString* output = nullptr) {
  QProcess p;
  p.start(program, args);
  const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (output)
    *output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
  return ok;
}

}  // namespace

class TestFaults : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void unitUnpluggedMidUpload_thenAnotherIsChosenAndUsed() {
    sim::Faults cut;
    // The simulated unit's port closes at block 2, which the expected message reports as "after
    // block 2 of 3".
    cut.closeAtBlock = 2;
    test::WindowOnSim b({}, cut);
    b.w().listcomm->setCurrentRow(0);
    QVERIFY(b.relayReadyForUpload(3));

    QSignalSpy finished(&b.w().session.upload, &FirmwareUpload::finished);
    QTest::mouseClick(b.w().CommandRelayUpload, Qt::LeftButton);
    // The reply timer's first firing sends block 1 without waiting for a reply. Later blocks
    // follow the simulated unit's acknowledgements until the cut.
    static_cast<test::FakeTimer&>(b.w().session.upload.replyTimer()).fire();
    QVERIFY(test::waitUntil(&b.w().session.upload, &FirmwareUpload::finished, [&] { return !finished.isEmpty(); }));
    QTRY_VERIFY(!b.dialogs.messages.isEmpty());
    QCOMPARE(b.dialogs.messages.last().second,
             QStringLiteral("The serial port closed during the upload, after block 2 of 3.\r\nOpen the port and upload again."));
    QVERIFY(b.w().session.diagnostics.text().contains(QStringLiteral("was lost and has been closed")));
    // After the loss the session closes the port itself, so the next unit must be opened from the
    // list.
    QVERIFY(!b.port.isOpen());

    // The technician plugs another unit in, refreshes the list, chooses it, and it answers.
    b.plugIn();
    // Refreshes the port list, which now holds only the newly plugged unit.
    QTest::mouseClick(b.w().cmdSerial, Qt::LeftButton);
    QCOMPARE(b.w().listcomm->count(), 1);
    b.w().listcomm->setCurrentRow(0);
    // Choosing the row is enough to open the port; no separate open step is needed.
    QVERIFY(b.port.isOpen());
    QTest::mouseClick(b.w().CommandSerialPollStart, Qt::LeftButton);
    // The status label reaches "Running ID=1" only once polling replies from the new unit arrive.
    QVERIFY(test::waitUntil(&b.w().session.panels, &ProcessorPanels::changed,
                            [&] { return b.w().LabelRelayStatus->text() == QStringLiteral("Running ID=1"); }));
  }

  void unitUnpluggedMidRun_thenAnotherIsProgrammed() {
    test::WindowOnSim b;
    b.prepare(0);
    // The simulated unit disappears when it hears these bytes, so the run fails at the step named
    // in the expected line.
    b.unplugWhenHeard(test::hex("8112"));
    QVERIFY(b.program());
    const QByteArray text = "Could not set instance: the unit's serial port went away (unplugged, or switched off)";
    QCOMPARE(b.lastLine(), QString::fromLatin1(text));
    // The log file ends with the same text as the window's last line, after a prefix.
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).endsWith("ID61H  " + text + "\r\n"));

    b.plugIn();
    QTest::mouseClick(b.w().cmdSerial, Qt::LeftButton);
    b.w().listcomm->setCurrentRow(0);
    QVERIFY(b.program());
    QCOMPARE(b.lastLine(), QStringLiteral("PROGRAMMING COMPLETE"));
    // Each run, whether failed or complete, writes one record line, so the record name appears
    // twice.
    QCOMPARE(b.file(QStringLiteral("Strovanelog.txt")).count("Rec00001"), 2);  // two runs, two lines
  }

  // Ten seconds' worth of long bad frames at 115200 baud, ending inside a frame's noise, then one good status
  // reply. What the flood costs in time and memory is bench_line_noise's to measure.
  void lineNoiseFlood_whilePolling() {
    // A real pseudo-terminal pair carries the bytes, so the flood goes through the platform's
    // serial reading path.
    test::PtyPair line;
    QVERIFY(line.ok());
    test::PtyPlatform fakes;
    fakes.catalog.list = {{1, line.slavePath(), {}}};
    UnitSession session(fakes.platform);
    MainWindow window(session);
    test::WindowControls w(window);
    window.show();
    w.listcomm->setCurrentRow(0);
    QVERIFY(fakes.port.isOpen());
    QTest::mouseClick(w.CommandSerialPollStart, Qt::LeftButton);
    qsizetype longestDiagnostic = 0;
    int badFrames = 0;
    // Counts the bad-checksum diagnostics and keeps the length of the longest diagnostic text
    // seen.
    QObject::connect(&w.session.diagnostics, &DiagnosticLine::changed, &window, [&](const QString& text) {
      longestDiagnostic = std::max(longestDiagnostic, text.size());
      badFrames += text.startsWith(QStringLiteral("Bad checksum")) ? 1 : 0;
    });

    // Each bad frame is DLE STX, 200 bytes of 0x55, then 00 DLE ETX: 205 bytes. At 115200 baud and
    // 10 bits a byte, one second is 11520 bytes. Truncating at 115200 bytes leaves 561 whole
    // frames (115005 bytes) and 195 bytes of the next one, so the flood ends inside its noise.
    const QByteArray frame = test::hex("1002") + QByteArray(200, char(0x55)) + test::hex("001003");
    QByteArray flood;
    while (flood.size() < 10 * 11520)
      flood += frame;
    flood.truncate(10 * 11520);
    line.writeQueued(flood);
    // A well-formed status frame follows the flood. It is the same relay status that the frame
    // codec test decodes with a good checksum.
    line.writeQueued(test::hex("100201211234567836" "1003"));
    QVERIFY(test::waitUntil(&w.session.panels, &ProcessorPanels::changed,
                            [&] { return w.LabelRelayStatus->text() == QStringLiteral("Running ID=1"); }, 60s));
    QVERIFY(badFrames > 0);
    // Each bad frame carries 200 payload bytes, yet no diagnostic text may reach 100 characters.
    QVERIFY2(longestDiagnostic < 100, qPrintable(QString::number(longestDiagnostic)));
  }

  void workingFolderTurnsReadOnlyDuringARun() {
    test::WindowOnSim b;
    const QString folder = b.folder.path();
    // Binding the folder onto itself lets that one mount be remounted read-only later without
    // touching anything else. The test is skipped where mounting is not permitted.
    if (!run(QStringLiteral("mount"), {QStringLiteral("--bind"), folder, folder}))
      QSKIP("cannot bind-mount the working folder (root in a mount namespace of its own is needed)");
    QDir::setCurrent(folder);  // into the mount: the working folder is what turns read-only
    b.prepare(0);
    QByteArray logBefore;
    bool remounted = false;
    QObject context;
    // The first time the run's log shows the display update, the log file is copied and the folder
    // is made read-only. The logBefore check makes this happen once.
    QObject::connect(&b.run(), &ProgramUnitRun::changed, &context, [&] {
      if (logBefore.isEmpty() && b.run().logText().contains(QStringLiteral("Display code updated"))) {
        logBefore = b.file(QStringLiteral("Strovanelog.txt"));
        remounted = run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), folder});
      }
    });
    QVERIFY(b.program());
    const QString log = b.run().logText();
    // Leaves the folder before unmounting, because a current directory inside the mount keeps it
    // busy.
    QDir::setCurrent(QDir::tempPath());
    run(QStringLiteral("umount"), {folder});
    QVERIFY(remounted);
    QVERIFY2(log.contains(QStringLiteral("Strovanelog.txt could not be written: ")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("PROGRAMMING COMPLETE\r\nThe unit is programmed, but instance_serial.csv could not be written: ")),
             qPrintable(log));
    QVERIFY(!logBefore.isEmpty());
    QCOMPARE(b.file(QStringLiteral("Strovanelog.txt")), logBefore);  // nothing written before is lost
    // The write failures end the run; it does not stay busy.
    QVERIFY(!b.run().busy());
  }

  // Each row gives the capture program's arguments and the phrase it must print when its window
  // closes with that operation still going.
  void windowClosedMidOperation_endsTheProgramCleanly_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("underWay");
    QTest::newRow("serial upload") << QStringList{"upload", "--close-after", "1000"} << "an upload";
    QTest::newRow("Ethernet transfer") << QStringList{"ethernet", "--close-after", "300", "--ethernet-stop-acks", "100"}
                                       << "an Ethernet transfer";
    QTest::newRow("production run") << QStringList{"program", "--close-after", "1000"} << "a production run";
  }
  // Runs the capture executable as a child process with its own temporary folder. Success needs
  // exit code 0 and the "closing with ... under way" line in its output.
  void windowClosedMidOperation_endsTheProgramCleanly() {
    QFETCH(QStringList, args);
    QFETCH(QString, underWay);
    QTemporaryDir folder;
    QString output;
    QVERIFY2(run(QStringLiteral(STROVANE_CAPTURE_WINDOW), args + QStringList{QStringLiteral("--folder"), folder.path()}, &output),
             qPrintable(output));  // exit code 0
    QVERIFY2(output.contains(QStringLiteral("closing with ") + underWay + QStringLiteral(" under way")), qPrintable(output));
    // Only the production run writes Strovanelog.txt, so only that row checks the log's last line.
    if (args.first() == QLatin1String("program")) {
      QFile log(folder.filePath(QStringLiteral("Strovanelog.txt")));
      QVERIFY(log.open(QIODevice::ReadOnly));
      QVERIFY(log.readAll().endsWith("Stopped: the program was closed during the run\r\n"));
    }
  }

  void ethernetModuleStopsAnsweringMidTransfer() {
    QTemporaryDir folder;
    QFile image(QDir(folder.path()).filePath(EthernetTransfer::ImageFileName));
    QVERIFY(image.open(QIODevice::WriteOnly));
    // A 240-byte image, which the module reports as 10 blocks, so each block is 24 bytes.
    image.write(QByteArray(10 * 24, 'x'));
    image.close();
    sim::EthernetConfig config;
    config.imageBytes = 10 * 24;
    // The module stops acknowledging after 5 blocks, so block 6 is received but never answered.
    config.stopAckAfterBlocks = 5;
    sim::EthernetServer module(config);
    QVERIFY(module.start());
    test::FakeDialogs dialogs;
    QtPlatform qt(dialogs, {}, {folder.path(), {}});
    UnitSession session(qt.platform());
    MainWindow window(session);
    test::WindowControls w(window);
    // Programming is attempted only after the capture reports the module as captured.
    QTest::mouseClick(w.CommandEthernetCapture, Qt::LeftButton);
    QVERIFY(test::waitUntil(&w.session.ethernet, &EthernetMonitor::changed, [&] { return w.session.ethernet.state().captured; }));
    QSignalSpy finished(&w.session.ethernetTransfer, &EthernetTransfer::finished);
    QTest::mouseClick(w.CommandEthernetProgram, Qt::LeftButton);
    QVERIFY(test::waitUntil(&w.session.ethernetTransfer, &EthernetTransfer::finished, [&] { return !finished.isEmpty(); }));
    QVERIFY(!finished.first().first().value<TransferOutcome>().completed);
    // Exactly one message box is shown for the stopped transfer.
    QTRY_COMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].first, QStringLiteral("Ethernet programming stopped"));
    QVERIFY(dialogs.messages[0].second.contains(QStringLiteral("block 6 of 10")));
    // The program button shows the failure and the block where it stopped.
    QCOMPARE(w.CommandEthernetProgram->text(), QStringLiteral("No reply\nblock 6 of 10"));
    QCOMPARE(module.module().blocksReceived(), 6);  // nothing was sent again
    // The transfer's sequence number goes back to 0 after the failure.
    QCOMPARE(w.session.ethernetTransfer.sequenceNumber(), qint16(0));
    // The button is enabled again, so the technician can retry.
    QVERIFY(w.CommandEthernetProgram->isEnabled());
  }
};

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
