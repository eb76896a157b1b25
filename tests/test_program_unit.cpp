/*
 * Runs Program Unit end to end: the main window drives a simulated unit over a serial line. The
 * checks look at the widgets, the diagnostic line, the run's signals, the log and CSV files, and
 * the trace of every request the simulator heard. Bench adds heard(), which reads that trace back
 * as "payload@baud" strings, and blockRequest builds the expected text for one display code block.
 * Each test calls prepare with a record number, starts the run by program() or a click on
 * cmdProgram, and lets the event loop turn until the run or upload ends. The cases cover a full
 * run, each step's failure, a display left in its bootloader, a lost line, a click during an
 * upload and closing the window mid-run.
 */
#include "app/main_window.h"
#include "hex.h"
#include "window_on_sim.h"
#include "production/display_code.h"
#include "serial/requests.h"
#include "sim/serial_server.h"
#include "sim/trace_log.h"
#include "tools/image_builder.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;

namespace {

// The window and the simulator, and the requests the simulator heard.
struct Bench : test::WindowOnSim {
  using WindowOnSim::WindowOnSim;
  // The requests the unit heard, each as its payload in hex and the line speed it came at.
  QStringList heard() const {
    // A missing trace file gives an empty list, so comparisons fail on content rather than here.
    QStringList out;
    QFile f(folder.filePath(QStringLiteral("trace.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
      return out;
    // The last newline leaves an empty piece after it, which is skipped.
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.isEmpty()) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // Joining payload and speed lets the expected lists check the speed of each request as
        // well as its bytes.
        out.append(o[QStringLiteral("payload")].toString() + QLatin1Char('@') + QString::number(o[QStringLiteral("baud")].toInt()));
      }
    return out;
  }
};

// k counts from 1, so block k is DisplayCodeBlocks[k-1]. The fixed six header bytes are followed
// by the block's bytes from index 1 on, leaving out its first byte. For k=2 the result is the
// header hex, then block 2 without its first byte, then "@9600".
QString blockRequest(int k) {
  const production::DisplayCodeBlock& block = *production::DisplayCodeBlocks[size_t(k - 1)];
  QByteArray bytes = test::hex("FD163D101234");
  for (size_t i = 1; i < block.size(); ++i)
    bytes.append(char(block[i]));
  // toHex gives lower case, and the expected strings are upper case.
  return QString::fromLatin1(bytes.toHex().toUpper()) + QStringLiteral("@9600");
}

}  // namespace

class TestProgramUnit : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void completeRun_endToEnd() {
    Bench b;
    b.prepare(0);
    // Everything the diagnostic line shows during the run: the key's echo never in the clear.
    QStringList shown;
    // Every text the diagnostic line shows is kept here, to check later that the key appears only
    // masked.
    QObject::connect(&b.w().session.diagnostics, &DiagnosticLine::changed, &b.w().window, [&](const QString& t) { shown.append(t); });
    // Program Unit again while the display code refresh runs at 9600 baud, by the button and by the call behind it:
    // the line stays as the run has it, and the caption shows the speed in use.
    QString captionDuringRefresh;
    QObject::connect(b.unit.get(), &sim::SerialServer::requestHandled, &b.w().window, [&](const QByteArray& request) {
      // This acts once, on the first request starting FD16, which is how every block request from
      // blockRequest starts, so it happens while the display code refresh runs at 9600.
      if (!request.startsWith(test::hex("FD16")) || !captionDuringRefresh.isEmpty())
        return;
      captionDuringRefresh = b.w().CommandSerialBaud->text();
      QTest::mouseClick(b.w().cmdProgram, Qt::LeftButton);
      // Both the click and the direct call must start nothing, with programUnit returning false.
      QVERIFY(!b.w().session.programUnit());
    });
    QTest::mouseClick(b.w().cmdProgram, Qt::LeftButton);
    // While it runs, nothing else may send on the line or change it, nor choose another record.
    for (QWidget* off : std::initializer_list<QWidget*>{b.w().FrameRelay, b.w().FrameDisplay, b.w().CommandSerialPollStart,
                                                         b.w().CommandSerialPollStop, b.w().listcomm, b.w().cmdSerial,
                                                         b.w().CommandSerialBaud, b.w().cmdOpenCSV, b.w().List1,
                                                         b.w().cmdProgram})
      QVERIFY2(!off->isEnabled(), qPrintable(off->objectName()));
    // waitUntil re-checks busy on each finished signal until the run has ended.
    QVERIFY(test::waitUntil(&b.run(), &ProgramUnitRun::finished, [&] { return !b.run().busy(); }));
    QCOMPARE(captionDuringRefresh, QStringLiteral("Baud Rate 9600,n,8,1"));
    // The refresh went at 9600, but the run ends with the port at 115200 and the caption saying
    // so.
    QCOMPARE(b.port.lineSettings().baud, 115200);
    QCOMPARE(b.w().CommandSerialBaud->text(), QStringLiteral("Baud Rate 115200,n,8,1"));
    QVERIFY(b.w().cmdProgram->isEnabled());
    // The shown text has the key with its middle replaced by asterisks. The loop below requires
    // that no shown text holds a middle part of the key as it went out in the key write request.
    QVERIFY(shown.contains(QStringLiteral("03\r\n\r\n811202F0108F2C************************7E35")));
    for (const QString& text : shown)
      QVERIFY2(!text.contains(QStringLiteral("61D04BA9")), qPrintable(text));

    QCOMPARE(b.lastLine(), QStringLiteral("PROGRAMMING COMPLETE"));
    // section 0 takes the first line of the log label.
    QCOMPARE(b.w().lblLog->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Unit found ID 01"));
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).endsWith("Port1243  Key 8F2C************************7E35  OK\r\n"));
    QVERIFY(b.file(QStringLiteral("instance_serial.csv")).endsWith("192.168.10.1,1243,KVB3101234_R501(1)\r\n"));
    // At the end the port is closed, the button offers a refresh, and the list, CSV and record
    // controls are enabled again.
    QVERIFY(!b.port.isOpen());
    QCOMPARE(b.w().cmdSerial->text(), QStringLiteral("Refresh List"));
    QVERIFY(b.w().listcomm->isEnabled() && b.w().cmdOpenCSV->isEnabled() && b.w().List1->isEnabled());

    // Every request with its bytes, at the line speed it went at, the run's own and nothing else: the panel rules
    // do not ask for versions while the run holds the line. The simulator notes the speed when it
    // takes the bytes off its pseudo-terminal: the request sending the display into its bootloader, which the line
    // speed change follows at once, is noted at either speed.
    const QStringList expected{
        "FA1100000" "5@115200",
        "8111000004@115200",
        "011103F010@115200",
        "0128@115200",
        "8128@115200",
        "81153D10123401@115200",
        blockRequest(1),
        blockRequest(2),
        blockRequest(3),
        "FD153D10123401@9600",
        "FA237D10123461@115200",
        "8112005010" + QString::fromLatin1(QByteArray("Rack A1         ").toHex().toUpper()) + "@115200",
        "8112004010" + QString::fromLatin1(QByteArray("Hall 2 Row 4    ").toHex().toUpper()) + "@115200",
        "8112001010" + QString::fromLatin1(QByteArray("RACKA1          ").toHex().toUpper()) + "@115200",
        "811200200" "4C0A80A15@115200",
        "811200240" "4FFFFFF00@115200",
        "811200280" "4C0A80A01@115200",
        "8112003C0204DB@115200",
        "811202F010" "8F2C61D04BA97E358F2C61D04BA97E35@115200",
        "811202EF0100@115200",
    };
    // Entry 5 is the request the comment above says may be noted at either speed, so it is set to
    // 115200 before the comparison.
    QStringList heard = b.heard();
    if (heard.value(5) == QStringLiteral("81153D10123401@9600"))
      heard[5] = QStringLiteral("81153D10123401@115200");
    QCOMPARE(heard, expected);
  }

  void failures_endTheRunWithTheirText() {
    struct Case {
      const char* name;
      std::function<void(sim::UnitConfig&, sim::Faults&)> unit;
      // unit changes the simulator's configuration and faults before it starts, and record is the
      // number passed to prepare (0 unless given).
      QString label;      // the log label's last line
      QByteArray logEnd;  // how the run's log line ends
      RunStep step;       // the step that failed
      int record = 0;
    };
    // faults and config wrap a one-argument change so that it edits only the faults or only the
    // configuration.
    const auto faults = [](auto change) { return [change](sim::UnitConfig&, sim::Faults& f) { change(f); }; };
    const auto config = [](auto change) { return [change](sim::UnitConfig& c, sim::Faults&) { change(c); }; };
    // Two cases give the unit this human-readable serial, which differs from the
    // KVB3101234_R501(1) that the other cases' log lines show.
    const QByteArray wrongSerial("KVB3199999_R501\x01");
    // Each case names the step that must fail. The two unsupported-version cases check only that
    // the log ends with the serial and three spaces.
    const QList<Case> cases{
        {"no relay", faults([](sim::Faults& f) { f.noReplyTo = {0x11}; }), "Could not acquire relay serial number",
         " Rec00001  Could not acquire relay serial number\r\n", RunStep::Identity},
        {"no display", faults([](sim::Faults& f) { f.silentAfterFrames = 1; }), "Could not acquire display serial number",
         "7D101234  Could not acquire display serial number\r\n", RunStep::Identity},
        {"serial mismatch", faults([](sim::Faults& f) { f.displaySerialMismatch = true; }),
         "Relay and display serial numbers are not the same", "  Serial number mismatch\r\n", RunStep::Identity},
        {"no human serial", faults([](sim::Faults& f) { f.silentAfterFrames = 2; }),
         "Could not acquire human readable serial number", "7D201234  Could not acquire human readable serial number\r\n", RunStep::Identity},
        {"no human serial after writing it",
         [&](sim::UnitConfig& c, sim::Faults& f) {
           c.humanSerial = wrongSerial;
           f.silentAfterFrames = 4;
         },
         "Could not obtain human readable serial number", "7D201234  Could not obtain human readable serial number\r\n", RunStep::Identity},
        {"human serial reads back wrong",
         [&](sim::UnitConfig& c, sim::Faults& f) {
           c.humanSerial = wrongSerial;
           f.humanSerialReadsBackWrong = true;
         },
         "Could not validate human readable serial number", "7D201234  Could not validate human readable serial number\r\n", RunStep::Identity},
        {"another type", config([](sim::UnitConfig&) {}), "Incorrect unit type", "KVB3101234_R501(1)   Incorrect unit type\r\n", RunStep::Identity, 1},
        {"outside the known serials", config([](sim::UnitConfig& c) { c = sim::UnitConfig::healthy({0x7D, 0x10, 0x13, 0x52}); }),
         "Incorrect unit type", "*255*   Incorrect unit type\r\n", RunStep::Identity},
        {"no relay version", faults([](sim::Faults& f) { f.noReplyTo = {0x28}; }), "Could not acquire relay version",
         "KVB3101234_R501(1)   Could not acquire relay version\r\n", RunStep::Versions},
        {"relay version", config([](sim::UnitConfig& c) { c.relayVersion = {2, 1, 3}; }), "Relay firmware V2.1.3 not supported",
         "KVB3101234_R501(1)   ", RunStep::Versions},
        {"no display version", faults([](sim::Faults& f) { f.silentAfterFrames = 4; }), "Could not acquire display version",
         "KVB3101234_R501(1)   Could not acquire display version\r\n", RunStep::Versions},
        {"display version", config([](sim::UnitConfig& c) { c.displayVersion = {2, 1, 3}; }),
         "Display firmware V2.1.3 not supported", "KVB3101234_R501(1)   ", RunStep::Versions},
        {"no block acknowledgement", faults([](sim::Faults& f) { f.noReplyTo = {0x16}; }), "Could not program display 1",
         "KVB3101234_R501(1)   Could not program display 1  ", RunStep::DisplayCode},
        {"block refused", faults([](sim::Faults& f) { f.ackAtBlock[2] = {3, 0}; }), "Could not program display 2/ 3/ 0",
         "KVB3101234_R501(1)   Could not program display 2/ 3/ 0  ", RunStep::DisplayCode},
        {"no unit ID", faults([](sim::Faults& f) { f.noReplyTo = {0x23}; }), "Could not set unit ID",
         "KVB3101234_R501(1)   Could not set unit ID\r\n", RunStep::UnitId},
        {"name", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x0050}; }), "Could not set instance", "ID61H  Could not set instance\r\n", RunStep::MemoryWrites},
        {"location", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x0040}; }), "Could not set location",
         "'Rack A1         '  Could not set location\r\n", RunStep::MemoryWrites},
        {"NetBIOS", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x0010}; }), "Could not set NetBIOS name",
         "'Hall 2 Row 4    '  Could not set NetBIOS name\r\n", RunStep::MemoryWrites},
        {"address", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x0020}; }), "Could not set unit IP address",
         "'RACKA1         '  Could not set unit IP address\r\n", RunStep::MemoryWrites},
        {"mask", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x0024}; }), "Could not set unit IP mask",
         "192.168.010.021  Could not set unit mask\r\n", RunStep::MemoryWrites},
        {"gateway", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x0028}; }), "Could not set unit IP gateway",
         "255.255.255.000  Could not set unit IP gateway\r\n", RunStep::MemoryWrites},
        {"port", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x003C}; }), "Could not set TCP control port",
         "192.168.010.001  Could not set TCP control port\r\n", RunStep::MemoryWrites},
        {"key", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x02F0}; }), "Could not set key", "Port1243  Could not set key\r\n", RunStep::MemoryWrites},
        {"key counter", faults([](sim::Faults& f) { f.noReplyToWriteAt = {0x02EF}; }), "Could not zero key counter",
         "Key 8F2C************************7E35  Could not zero key counter\r\n", RunStep::MemoryWrites},
    };
    for (const Case& c : cases) {
      sim::UnitConfig unitConfig;
      sim::Faults unitFaults;
      // Each case gets a fresh Bench built from its own configuration and faults, so faults do not
      // carry over.
      c.unit(unitConfig, unitFaults);
      Bench b(unitConfig, unitFaults);
      b.prepare(c.record);
      // The spies attach before the run, so the last stepEnded and lineShown belong to the
      // failure.
      QSignalSpy ended(&b.run(), &ProgramUnitRun::stepEnded);
      QSignalSpy lines(&b.run(), &ProgramUnitRun::lineShown);
      QVERIFY2(b.program(), c.name);
      // The last step signal must carry the expected step and false.
      QVERIFY2(!ended.isEmpty() && ended.last().at(0).value<RunStep>() == c.step && !ended.last().at(1).toBool(), c.name);
      QVERIFY2(!lines.isEmpty() && lines.last().at(0).toString() == c.label, c.name);
      QVERIFY2(b.lastLine() == c.label, qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + b.run().logText()));
      const QByteArray log = b.file(QStringLiteral("Strovanelog.txt"));
      QVERIFY2(log.endsWith(c.logEnd), qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + QString::fromLatin1(log)));
      // A failed run writes no OK to the log, and the CSV keeps only its header line.
      QVERIFY2(!log.contains("OK"), c.name);
      QVERIFY2(b.file(QStringLiteral("instance_serial.csv")).count("\r\n") == 1, c.name);  // the header only
      QVERIFY2(!b.port.isOpen(), c.name);
      QVERIFY(b.w().listcomm->isEnabled() && b.w().cmdOpenCSV->isEnabled());
    }
  }

  void displayInItsBootloader_isToldApart() {
    Bench b;
    b.prepare(0);
    // The display is left in its bootloader, where it answers only at 9600 baud.
    b.w().session.link.send(LineUser::Technician, serial::request::displayBootloadEnter(test::hex("7D201234")));
    QVERIFY(test::waitUntil(b.unit.get(), &sim::SerialServer::requestHandled,
                            [&] { return b.unit->model().mode(sim::Processor::Display) == sim::Mode::Bootloader; }));
    QVERIFY(b.program());
    QCOMPARE(b.lastLine(), QStringLiteral("Display in bootload - use full bootload program"));
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).endsWith("7D101234  Display in bootload\r\n"));
    // The run asked the display at 9600, yet the port ends closed at 115200.
    QVERIFY(b.heard().contains(QStringLiteral("FD223D101234@9600")));
    QCOMPARE(b.port.lineSettings().baud, 115200);
    QVERIFY(!b.port.isOpen());
  }

  // The step's own text says what could not be done; the reason follows it: the unit's port went away. During the
  // identity step no reopen at 9600 baud is tried on a port that is gone.
  void aLineLostMidRun_endsItWithItsStepsText_andTheReason() {
    const QString gone = QStringLiteral(": the unit's serial port went away (unplugged, or switched off)");
    const QList<QPair<QByteArray, QString>> cases{
        {test::hex("8111"), QStringLiteral("Could not acquire display serial number")},
        {test::hex("FA23"), QStringLiteral("Could not set unit ID")},
    };
    for (const auto& [request, text] : cases) {
      Bench b;
      b.prepare(0);
      // The simulator unplugs on hearing a request that starts with the given bytes. The first
      // case cuts the line in the identity step, the second when the unit ID is set.
      b.unplugWhenHeard(request);
      QVERIFY(b.program());
      QCOMPARE(b.lastLine(), text + gone);
      QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).endsWith((text + gone + QStringLiteral("\r\n")).toLatin1()));
      QVERIFY(b.w().session.diagnostics.text().contains(QStringLiteral("was lost")));
      // In the identity case no request at 9600 may appear in the trace, showing that no reopen
      // was tried.
      if (request == test::hex("8111"))
        QVERIFY(!b.heard().join(QLatin1Char(' ')).contains(QStringLiteral("@9600")));
    }
  }

  // Program Unit during a serial upload starts nothing: no request goes out between the blocks, the line keeps its
  // speed, and the upload ends as it would have.
  void programUnit_duringAnUpload_sendsNothing() {
    Bench b;
    b.prepare(0);
    // The relay is made ready for an upload of 12 blocks.
    QVERIFY(b.relayReadyForUpload(12));

    QSignalSpy finished(&b.w().session.upload, &FirmwareUpload::finished);
    QObject::connect(&b.w().session.upload, &FirmwareUpload::progress, &b.w().window, [&](Processor, int sent) {
      // At the sixth of 12 blocks the button must already be disabled; both the click and the
      // direct call must start nothing.
      if (sent != 6)
        return;
      QVERIFY(!b.w().cmdProgram->isEnabled());
      QTest::mouseClick(b.w().cmdProgram, Qt::LeftButton);
      QVERIFY(!b.w().session.programUnit());
    });
    QTest::mouseClick(b.w().CommandRelayUpload, Qt::LeftButton);
    static_cast<test::FakeTimer&>(b.w().session.upload.replyTimer()).fire();
    QVERIFY(test::waitUntil(&b.w().session.upload, &FirmwareUpload::finished, [&] { return !finished.isEmpty(); }));
    QVERIFY(finished.first().first().value<UploadOutcome>().completed);
    // All 12 blocks reached the simulated relay. No request starting FA11, the first request of a
    // run, may appear in the trace.
    QCOMPARE(b.unit->model().receivedBlocks(sim::Processor::Relay).size(), 12);
    for (const QString& request : b.heard())
      QVERIFY2(!request.startsWith(QStringLiteral("FA11")), qPrintable(request));
    QCOMPARE(b.lastLine(), QStringLiteral("The serial line is in use by a firmware upload: Program Unit was not started."));
    // The log stays empty because no run began.
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).isEmpty());
    QVERIFY(b.w().cmdProgram->isEnabled());
  }

  void closingTheWindowMidRun_endsTheLogLine() {
    Bench b;
    b.prepare(0);
    QTest::mouseClick(b.w().cmdProgram, Qt::LeftButton);
    // The wait lasts until the log text mentions the display firmware, so the run is partway
    // through when the window goes.
    QVERIFY(test::waitUntil(&b.run(), &ProgramUnitRun::changed,
                            [&] { return b.run().logText().contains(QStringLiteral("Display firmware")); }));
    b.window.reset();  // the program ends: the window goes, then the session
    b.session.reset();
    // Ending mid-run must still end the log line, with a Stopped reason.
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).endsWith("   Stopped: the program was closed during the run\r\n"));
  }
};

QTEST_MAIN(TestProgramUnit)
#include "test_program_unit.moc"
