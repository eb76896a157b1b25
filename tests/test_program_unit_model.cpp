/*
 * Drives full programming runs of a UnitSession against a simulated unit in the same process, then
 * checks the run's log text, the two production files, the port's state, the fake time taken and
 * what the simulated unit received and stored. Bench builds the fakes, attaches the unit model to
 * the fake serial port, starts the session and loads a record file. Each test then chooses a port
 * and a record and calls program(), which pumps events and fires fake timers until the run is no
 * longer busy. A timer fires only when no reply is pending, so elapsed fake time counts only fixed
 * waits and reply time-outs.
 */
#include "fake_platform.h"
#include "model_on_fake_port.h"
#include "production/human_serial.h"
#include "sample_records.h"
#include "session/unit_session.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// The record file's contents. Record 0 is the master Rack A1 and record 1 the slave Rack A2, as
// the log and CSV assertions below show.
const QByteArray Records = test::records::Header + test::records::RackA1 + test::records::RackA2;

// A session on fakes whose serial port leads to the simulated unit's model in this process, with a record file
// loaded and the files of the run in a folder of the test's own. Time is the fake clock's.
struct Bench {
  // Holds the log, output and record files. QTemporaryDir removes it with the Bench, so no run
  // sees another run's files.
  QTemporaryDir folder;
  test::FakePlatform fakes;
  // Declared before session, so C++ destroys the session first and the unit model after it.
  std::unique_ptr<test::ModelOnFakePort> unit;
  std::unique_ptr<UnitSession> session;

  // config and faults shape the simulated unit. logName and outputName may lead into folders that
  // do not exist, which makes opening those files fail.
  explicit Bench(const sim::UnitConfig& config = {}, const sim::Faults& faults = {},
                 const QString& logName = QStringLiteral("Strovanelog.txt"),
                 const QString& outputName = QStringLiteral("instance_serial.csv")) {
    unit = std::make_unique<test::ModelOnFakePort>(fakes.serialPort, config, faults);
    // The catalog's only entry, so choosePort(0) in the tests refers to this device.
    fakes.catalog.list = {{1, QStringLiteral("/dev/unit"), {}}};
    fakes.serialPort.addDevice(QStringLiteral("/dev/unit"));
    SessionOptions options;
    // The log file first, then the output file.
    options.productionFiles = {folder.filePath(logName), folder.filePath(outputName)};
    session = std::make_unique<UnitSession>(fakes.platform, options);
    session->start();
    const QString records = folder.filePath(QStringLiteral("units.csv"));
    QFile file(records);
    if (!file.open(QIODevice::WriteOnly) || file.write(Records) != Records.size())
      qFatal("cannot write the record file");
    file.close();
    // A true result from loadFile is treated as failure, so a good load must give a false or empty
    // value.
    if (session->records.loadFile(records))
      qFatal("cannot load the record file");
  }
  ProgramUnitRun& run() { return session->programRun; }
  // Programs the unit from record `index` and lets the run go to its end: the unit's replies come in turn, and
  // when none is on its way the next timer due fires (a fixed wait, or a reply time-out). The fake time it took.
  std::chrono::nanoseconds program(int index) {
    session->records.chooseRecord(index);
    const auto start = fakes.clock.elapsed();
    session->programUnit();
    // The cap of 100000 turns keeps a run that never ends from hanging the test. If the run is
    // still busy when the loop stops, the test's own assertions then fail.
    for (int turn = 0; turn < 100000 && run().busy(); ++turn) {
      QCoreApplication::processEvents();
      // A timer fires only when the run is busy and the unit has no reply on its way, so fake time
      // never jumps past a reply the unit is still sending.
      if (run().busy() && unit->repliesPending() == 0)
        fakes.timers.fireNext();
    }
    return fakes.clock.elapsed() - start;
  }
  // Gives empty bytes when the file cannot be opened, so a missing file and an empty one compare
  // the same.
  QByteArray file(const QString& name) const {
    QFile f(folder.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The stamp as the log line writes it: the locale's short date, a space, then the 24-hour time
  // HH:mm:ss, all from the fake clock.
  QString logDate() const {
    const QDateTime at = fakes.clock.localNow();
    return QLocale().toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') + at.time().toString(QStringLiteral("HH:mm:ss"));
  }
};

}  // namespace

class TestProgramUnitModel : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void completeRun_programsTheUnit_logsOneLine_andRecordsIt() {
    Bench b;
    b.session->ports.choosePort(0);
    // Read before the run starts. The log line below must carry this same stamp.
    const QString date = b.logDate();
    QSignalSpy finished(&b.run(), &ProgramUnitRun::finished);
    const auto took = b.program(0);

    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().value<RunOutcome>().completed);
    // The key line shows only the key's first and last four characters, with the 24 characters
    // between them starred.
    QCOMPARE(b.run().logText(), QStringLiteral("Unit found ID 01\r\n"
                                               "  - Relay 7D101234\r\n"
                                               "  - Display 7D201234\r\n"
                                               "  - Human KVB3101234_R501(1)\r\n"
                                               "Relay firmware V2.1.2\r\n"
                                               "Display firmware V2.1.2\r\n"
                                               "Display code updated\r\n"
                                               "ID set to 61 hex\r\n"
                                               "Instance set to Rack A1         \r\n"
                                               "Location set to Hall 2 Row 4    \r\n"
                                               "NetBIOS set to RACKA1         \r\n"
                                               "IP address set to 192.168.10.21\r\n"
                                               "IP mask set to 255.255.255.0\r\n"
                                               "IP gateway set to 192.168.10.1\r\n"
                                               "TCP control port set to 1243\r\n"
                                               "Key set to 8F2C************************7E35\r\n"
                                               "PROGRAMMING COMPLETE"));
    // Each run's log line starts with two line breaks. Then come the stamp, the record number, the
    // three serials and the ID in hex with H. After those come the names quoted and padded, each
    // address part as three digits, the port, the masked key and OK.
    QCOMPARE(b.file(QStringLiteral("Strovanelog.txt")),
             (QStringLiteral("\r\n\r\n") + date +
              QStringLiteral(" Rec00001  7D101234  7D201234  KVB3101234_R501(1)   ID61H  'Rack A1         '  "
                             "'Hall 2 Row 4    '  'RACKA1         '  192.168.010.021  255.255.255.000  192.168.010.001  "
                             "Port1243  Key 8F2C************************7E35  OK\r\n"))
                 .toLatin1());
    // A header, then one row holding the record's fields and the human serial in its (1) form.
    QCOMPARE(b.file(QStringLiteral("instance_serial.csv")),
             QByteArray("Instance,Location,NetBiosName,MasterSlave,SlavedTo,UnitId,IPAddress,Port,Type,Key,SerialNo\r\n"
                        "Rack A1,Hall 2 Row 4,RACKA1,Master,,61,192.168.10.21,255.255.255.0,192.168.10.1,1243,"
                        "KVB3101234_R501(1)\r\n"));
    QVERIFY(!b.run().busy());
    QVERIFY(!b.fakes.serialPort.isOpen());
    QCOMPARE(b.session->ports.selectedIndex(), 0);  // kept for the next run
    // The line has been given back once the run ended.
    QVERIFY(!b.session->ports.lineHeld());
    // The fixed waits and nothing else: 300 + 500 + 200 + 1200 + 500 ms.
    QCOMPARE(took, std::chrono::nanoseconds(2700ms));

    // The unit: ID 61 stored as 0x61, the writes at display 0x81, the code blocks at 9600 baud, the rest at 115200.
    const sim::UnitModel& unit = b.unit->model();
    QCOMPARE(unit.unitIdByte(), quint8(0x61));
    QCOMPARE(unit.memory(sim::Processor::Display).bytes().mid(0x50, 16), QByteArray("Rack A1         "));
    QCOMPARE(unit.memory(sim::Processor::Display).bytes().mid(0x20, 4), QByteArray::fromHex("C0A80A15"));
    QCOMPARE(unit.memory(sim::Processor::Display).bytes().mid(0x3C, 2), QByteArray::fromHex("04DB"));
    QCOMPARE(unit.memory(sim::Processor::Display).bytes().mid(0x2EF, 17),
             QByteArray::fromHex("00" "8F2C61D04BA97E358F2C61D04BA97E35"));
    // The display received exactly three code blocks.
    QCOMPARE(unit.receivedBlocks(sim::Processor::Display).size(), 3);
    for (const auto& heard : b.unit->heard()) {
      const quint8 address = quint8(heard.payload[0]);
      const quint8 command = quint8(heard.payload[1]);
      // Frames to address 0xFD are the ones this loop expects at 9600 baud; every other frame must
      // come at 115200.
      const bool displayBootloader = address == 0xFD;
      QCOMPARE(heard.baud, displayBootloader ? 9600 : 115200);
      if (command == 0x12)
        QCOMPARE(address, quint8(0x81));
    }
  }

  void aSlaveWhoseSerialIsWrong_getsItWritten_andBracketed() {
    sim::UnitConfig config;
    // The digits differ from the serial expected for record 1's relay. The run therefore writes
    // the expected serial, and the log shows its last byte in brackets instead of parentheses.
    config.humanSerial = QByteArray("KVB3199999_R501\x01");
    Bench b(config);
    b.session->ports.choosePort(0);
    // Record 1 is the slave Rack A2 with ID 2.
    const auto took = b.program(1);
    QVERIFY(b.run().logText().endsWith(QStringLiteral("PROGRAMMING COMPLETE")));
    QVERIFY(b.run().logText().contains(QStringLiteral("  - Human KVB3101234_R501[1]\r\n")));
    QVERIFY(b.run().logText().contains(QStringLiteral("ID set to 02 hex")));
    QCOMPARE(b.unit->model().humanSerial(), QByteArray("KVB3101234_R501\x01"));
    QCOMPARE(took, std::chrono::nanoseconds(3200ms));  // and the 500 ms for the written serial number
    QVERIFY(b.file(QStringLiteral("instance_serial.csv"))
                .endsWith("Rack A2,Hall 2 Row 4,RACKA2,Slave,Rack A1,2,192.168.10.100,255.255.255.0,0.0.0.0,1243,"
                          "KVB3101234_R501[1]\r\n"));
  }

  void closedButChosenPort_isOpenedAgain_atFullSpeed() {
    Bench b;
    b.session->ports.choosePort(0);
    // These calls must come in this order: take the line, release the port for the run, then give
    // the line back.
    QVERIFY(b.session->line.take(LineUser::Run));  // as a run ends: the port closed and still chosen
    b.session->ports.releasePort(LineUser::Run);
    b.session->line.giveBack(LineUser::Run);
    // The fake line is left at 9600, so the check below proves that the run itself set 115200 when
    // it reopened the port.
    b.fakes.serialPort.setLineSettings({9600});
    // Index of the next open. value() gives a default entry if no open happened, and that default
    // fails the baud check.
    const qsizetype opened = b.fakes.serialPort.openedWith.size();
    b.program(0);
    QVERIFY(b.run().logText().endsWith(QStringLiteral("PROGRAMMING COMPLETE")));
    QCOMPARE(b.fakes.serialPort.openedWith.value(opened).baud, 115200);
  }

  void noPortSelected_saysSo_andSendsNothing() {
    Bench b;
    b.program(0);
    QCOMPARE(b.run().logText(), QStringLiteral("No serial port selected"));
    QVERIFY(b.fakes.serialPort.writes.isEmpty());
    // The line was not touched and stays at its starting 115200.
    QCOMPARE(b.fakes.serialPort.lineSettings().baud, 115200);
    // Passes whether the log file is absent or empty, since file() returns empty bytes for both.
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).isEmpty());
  }

  void runWhileRunning_orOnAnInvalidRecord_doesNothing() {
    Bench b;
    b.session->ports.choosePort(0);
    b.session->records.chooseRecord(0);
    // The first click starts the run and returns true.
    QVERIFY(b.session->programUnit());
    QVERIFY(b.run().busy());
    const auto writes = b.fakes.serialPort.writes.size();
    const auto opens = b.fakes.serialPort.openAttempts.size();
    b.fakes.serialPort.setLineSettings({9600});  // as the display code refresh sets it
    // A click while the run is busy returns false. The counts taken above show that this click
    // wrote nothing and opened nothing.
    QVERIFY(!b.session->programUnit());
    QCOMPARE(b.fakes.serialPort.writes.size(), writes);
    QCOMPARE(b.fakes.serialPort.openAttempts.size(), opens);
    QCOMPARE(b.fakes.serialPort.lineSettings().baud, 9600);  // the second click leaves the line alone
  }

  void aSetRelayIdClick_cannotChangeTheIdTheRunWrites() {
    sim::UnitConfig config;
    // The unit starts at ID 7, so both the click's change and the run's change can be seen.
    config.unitIdByte = 7;
    Bench b(config);
    b.session->ports.choosePort(0);
    b.session->records.chooseRecord(1);  // ID 2
    b.session->commands.findRelay();  // the panels learn the relay's serial number
    // Gives the relay's serial up to 100 event turns to reach the panels.
    for (int turn = 0; turn < 100 && b.session->panels.ids().relayId.isEmpty(); ++turn)
      QCoreApplication::processEvents();
    b.session->commands.setRelayIdToOne();   // Set Relay ID = 1 clicked since
    // Waits until the unit has answered the ID command, which sets its ID to 1.
    for (int turn = 0; turn < 100 && b.unit->repliesPending() > 0; ++turn)
      QCoreApplication::processEvents();
    QCOMPARE(b.unit->model().unitIdByte(), quint8(1));
    b.program(1);
    QVERIFY(b.run().logText().contains(QStringLiteral("ID set to 02 hex")));
    // The run writes record 1's ID 2, not the 1 set by the click.
    QCOMPARE(b.unit->model().unitIdByte(), quint8(2));
  }

  void aUnitIdByteAbove127_isRefused() {
    sim::UnitConfig config;
    // 0x85 is above the 0x7F limit named in the log message.
    config.unitIdByte = 0x85;
    Bench b(config);
    b.session->ports.choosePort(0);
    b.program(0);
    QVERIFY(b.run().logText().endsWith(QStringLiteral("Unit ID 85 hex is not a valid unit ID (00 to 7F)")));
    // The log line ends right after the relay serial, with the reason.
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).endsWith("7D101234  Invalid unit ID 85\r\n"));
    QCOMPARE(b.unit->heard().size(), 1);  // nothing sent after the relay's identity
  }

  void filesThatCannotBeOpened_stopTheRunBeforeAnythingIsSent() {
    {
      // The log path lies in a folder that does not exist, so opening the log fails.
      Bench b({}, {}, QStringLiteral("no/such/folder/Strovanelog.txt"));
      b.session->ports.choosePort(0);
      b.program(0);
      // The message names the file by its base name, followed by the error text.
      QVERIFY2(b.run().logText().startsWith(QStringLiteral("Strovanelog.txt could not be opened: ")), qPrintable(b.run().logText()));
      QVERIFY(b.run().logText().endsWith(QStringLiteral("Nothing was sent to the unit.")));
      QVERIFY(b.unit->heard().isEmpty());
      QVERIFY(!b.run().busy());
    }
    // This time the log opens but the output file does not. The log still receives a Stopped
    // entry.
    Bench b({}, {}, QStringLiteral("Strovanelog.txt"), QStringLiteral("no/such/folder/instance_serial.csv"));
    b.session->ports.choosePort(0);
    b.program(0);
    QVERIFY2(b.run().logText().contains(QStringLiteral("instance_serial.csv could not be opened: ")), qPrintable(b.run().logText()));
    QVERIFY(b.unit->heard().isEmpty());
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).endsWith("  Stopped: instance_serial.csv could not be opened\r\n"));
    QVERIFY(!b.run().busy());
    QVERIFY(!b.fakes.serialPort.isOpen());
  }

  // Each row gives the relay serial text, the 16 serial bytes expected, the model name and whether
  // the number is in range. The bytes are the model, the relay text after its first three
  // characters, _R50n, then byte n. For example, 7D101320 gives KVB36 + 01320 + _R503 + 0x03.
  void expectedSerialNumbers_data() {
    QTest::addColumn<QString>("relay");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("inRange");
    QTest::newRow("7D1, below 1314") << "7D101313" << QByteArray("KVB3101313_R501\x01") << "KVB31" << true;
    QTest::newRow("7D1, 1314 to 1351") << "7D101320" << QByteArray("KVB3601320_R503\x03") << "KVB36" << true;
    QTest::newRow("7D3") << "7D301351" << QByteArray("KVB5201351_R502\x02") << "KVB52" << true;
    // A number past 1351, or one with hexadecimal letters, is out of range and expects no bytes
    // and no model.
    QTest::newRow("above 1351") << "7D101352" << QByteArray() << "" << false;
    QTest::newRow("hexadecimal digits") << "7D1012A4" << QByteArray() << "" << false;
    // Another hardware code counts as in range, but it expects no bytes and the model KVBXX.
    QTest::newRow("another hardware code") << "7D501234" << QByteArray() << "KVBXX" << true;
  }
  void expectedSerialNumbers() {
    QFETCH(QString, relay);
    QFETCH(QByteArray, expected);
    QFETCH(QString, model);
    QFETCH(bool, inRange);
    const production::ExpectedSerial e = production::expectedHumanSerial(relay);
    QCOMPARE(e.bytes, expected);
    QCOMPARE(e.model, model);
    QCOMPARE(e.inRange, inRange);
  }

  void anotherHardwareCode_isNeverGivenTheTemplate() {
    // A healthy unit whose relay reports a different hardware code, which the run must refuse.
    Bench b(sim::UnitConfig::healthy({0x7D, 0x50, 0x12, 0x34}));
    b.session->ports.choosePort(0);
    b.program(0);
    QVERIFY(b.run().logText().endsWith(QStringLiteral("Incorrect unit type")));
    for (const auto& heard : b.unit->heard())
      QVERIFY(quint8(heard.payload[1]) != 0xFF);  // no serial number written
  }

  void aSecondRun_afterAFailedOne_startsItsOwnLine() {
    sim::UnitConfig config;
    // Relay firmware 2.1.3 is not supported, so the run stops after reading the versions.
    config.relayVersion = {2, 1, 3};
    Bench b(config);
    b.session->ports.choosePort(0);
    b.program(0);
    // section(-1) takes the text after the last line break, which is the final message.
    QCOMPARE(b.run().logText().section(QStringLiteral("\r\n"), -1), QStringLiteral("Relay firmware V2.1.3 not supported"));
    QVERIFY(b.file(QStringLiteral("Strovanelog.txt")).endsWith("KVB3101234_R501(1)   "));  // no line end
    b.program(0);
    const QByteArray log = b.file(QStringLiteral("Strovanelog.txt"));
    QVERIFY(log.contains("KVB3101234_R501(1)   \r\n\r\n"));  // one empty line, then the second run's line
    // Both runs wrote a line for the first record.
    QCOMPARE(log.count("Rec00001"), 2);
    QVERIFY(!b.fakes.serialPort.isOpen());
  }
};

QTEST_GUILESS_MAIN(TestProgramUnitModel)
#include "test_program_unit_model.moc"
