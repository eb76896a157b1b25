/*
 * Runs the built command-line program as a child process against a unit simulator served from this
 * test process on a pseudo-terminal. Each test gets a fresh temporary folder holding a record file
 * and firmware images. CliBench owns the folder, the simulator and its JSON-lines trace. Its run()
 * puts the device path in place of {port} and starts the program, and heard() reads the trace back
 * so a test can check which requests reached the unit. Tests check exit codes, the text on
 * standard output and error, the JSON result and events, and the simulator's state after the run;
 * one test also programs through the window and compares its files with the program's.
 */
#include "cli_process.h"
#include "hex.h"
#include "window_on_sim.h"
#include "platform/port_numbering.h"
#include "platform/qt_port_catalog.h"
#include "platform/qt_serial_port.h"
#include "sim/serial_server.h"
#include "sim/trace_log.h"
#include "tools/image_builder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// The command-line program in a folder of its own, with the unit simulator on a pseudo-terminal served from this
// process, and the requests the simulator heard.
struct CliBench {
  // The run's working folder: the program starts in it, the bench writes its inputs here and reads
  // the logs back from it, and it is removed with the bench.
  QTemporaryDir folder;
  // Every request the simulator handles is written here as one JSON object per line, which heard()
  // parses.
  sim::TraceLog trace;
  std::unique_ptr<sim::SerialServer> unit;

  // The trace is opened before the simulator starts and attached right after, before any program
  // is run, so no request goes unrecorded.
  explicit CliBench(const sim::UnitConfig& config = {}, const sim::Faults& faults = {}, bool paced = false) {
    if (!trace.open(path(QStringLiteral("trace.jsonl"))))
      qFatal("cannot open the trace");
    unit = std::make_unique<sim::SerialServer>(config, faults);
    unit->setPacing(paced);
    if (!unit->start())
      qFatal("simulator: %s", qPrintable(unit->errorString()));
    unit->setTrace(&trace);
    // Record 2 of this file is the one with mistakes; the bad-input and records-check tests rely
    // on that position and on the count of three records.
    write(QStringLiteral("units.csv"), test::records::Header + test::records::RackA1 +
                                          test::records::RackA3WithMistakes + test::records::RackA2);
    write(QStringLiteral("relay.hex"), buildFirmwareImage('R', 20));
    write(QStringLiteral("display.hex"), buildFirmwareImage('D', 12));
    // The relay image with a bad checksum in one record, for the row where a corrupt image is
    // refused.
    write(QStringLiteral("corrupt.hex"), withBadRecordChecksum(buildFirmwareImage('R', 20), 3));
    // A plain file, so --log-dir notafolder names something that exists but is not a folder.
    write(QStringLiteral("notafolder"), "a file");
  }
  QString path(const QString& name) const { return folder.filePath(name); }
  void write(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    // Any short write aborts the test process, since every later check would read the wrong input.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
      qFatal("cannot write %s", qPrintable(name));
  }
  QByteArray file(const QString& name) const {
    QFile f(path(name));
    // A file that cannot be opened reads as empty, so a missing log compares equal to an empty
    // one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString port() const { return unit->devicePath(); }
  // {port} in an argument stands for the simulator's device.
  test::CliResult run(QStringList arguments, const std::function<void(QProcess&)>& started = {}) const {
    // Replaced in the bench's copy of the arguments, so one data row's list serves any bench.
    arguments.replaceInStrings(QStringLiteral("{port}"), port());
    // The program runs in the bench's folder, so relative names such as units.csv resolve there,
    // with the environment that privateUserFolders builds from that folder.
    return test::runCli(QStringLiteral(STROVANE_CLI), arguments, folder.path(), started, test::privateUserFolders(folder.path()));
  }
  // The requests the unit heard, each as its payload in hex.
  QStringList heard() const {
    QStringList payloads;
    // Blank lines, such as the one after the final newline, are skipped; a line that does not
    // parse gives an empty payload string.
    for (const QByteArray& line : file(QStringLiteral("trace.jsonl")).split('\n'))
      if (!line.isEmpty())
        payloads.append(QJsonDocument::fromJson(line).object().value(QStringLiteral("payload")).toString());
    return payloads;
  }
  // Sends the program Ctrl-C once the unit has taken a request that starts with `head` (hex), `count` times.
  std::function<void(QProcess&)> interruptWhenHeard(const char* head, int count = 1, int signal = SIGINT) const {
    // The callback hooks the simulator to the process it is given; the connection takes the
    // process as its context, so it is dropped when that QProcess is destroyed.
    return [this, wanted = test::hex(head), count, signal](QProcess& process) {
      // Shared so that every copy of the slot lambda counts together; each call of the callback
      // starts its own count at zero.
      auto seen = std::make_shared<int>(0);
      QObject::connect(unit.get(), &sim::SerialServer::requestHandled, &process,
                       [&process, wanted, count, seen, signal](const QByteArray& request) {
                         // Equality, not at-least, so the signal is sent once: with count 5 the
                         // fifth matching request triggers it and later ones do nothing.
                         if (request.startsWith(wanted) && ++*seen == count)
                           ::kill(pid_t(process.processId()), signal);
                       });
    };
  }
};

// The programming log line without its date and time, which differ from run to run.
QString withoutTime(const QByteArray& log) {
  // Only the last line of the log is compared, after trimming, so the final CRLF does not leave an
  // empty last section.
  const QString last = QString::fromLatin1(log).trimmed().section(QStringLiteral("\r\n"), -1);
  // Cut at the first " Rec", so everything before it on the line is treated as the timestamp.
  return last.mid(last.indexOf(QStringLiteral(" Rec")));
}

}  // namespace

class TestCli : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void usage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStandardError");
    QTest::addColumn<QString>("text");
    // Each row holds the arguments, the expected exit code, which stream must carry the text, and
    // a part of that text; refused arguments give 2, help and version give 0.
    auto row = [](const char* name, const QStringList& arguments, int code, bool err, const char* text) {
      QTest::newRow(name) << arguments << code << err << QString::fromUtf8(text);
    };
    // The help text lists the exit codes, so the row looks for the line of the interrupted code.
    row("help", {"--help"}, 0, false, "130  interrupted (Ctrl-C)");
    row("a command's help", {"upload", "--help"}, 0, false, "--image <FILE>");
    row("an Ethernet command's help", {"ethernet", "set-ip", "--help"}, 0, false, "The bootloader's new IP address");
    row("version", {"--version"}, 0, false, "strovane 2.7");
    row("nothing asked", {}, 2, true, "Commands:");
    row("unknown command", {"frobnicate"}, 2, true, "Unknown command: frobnicate");
    row("unknown option", {"ports", "--colour"}, 2, true, "Unknown option 'colour'");
    row("upload to what", {"upload", "sideways", "--port", "COM1"}, 2, true, "Upload to relay or display, not sideways");
    row("no port", {"identify"}, 2, true, "needs --port PORT");
    row("no record chosen", {"program", "--port", "COM1", "--records", "units.csv"}, 2, true,
        "needs one of --record N, --instance NAME and --next");
    row("record zero", {"program", "--port", "COM1", "--records", "units.csv", "--record", "0"}, 2, true,
        "--record takes a record number from 1, not 0");
    row("the next record, as a rework", {"program", "--port", "COM1", "--records", "units.csv", "--next", "--rework"}, 2,
        true, "--rework names a programmed record");
    row("resolved neither way", {"records", "resolve", "units.csv", "3", "--reason", "checked"}, 2, true,
        "needs one of --programmed and --free");
    row("resolved without a reason", {"records", "resolve", "units.csv", "3", "--free", "--reason", "  "}, 2, true,
        "needs --reason TEXT");
    row("resolve no record", {"records", "resolve", "units.csv", "--free", "--reason", "checked"}, 2, true,
        "needs FILE N");
    row("a target both ways", {"records", "target", "units.csv", "--per-hour", "120", "--due", "2026-12-15T18:00"}, 2,
        true, "needs one of --per-hour N and --due TIME");
    row("a target of no units", {"records", "target", "units.csv", "--per-hour", "0"}, 2, true,
        "--per-hour takes a whole number of units from 1 to 100000, not 0");
    row("a target due at no time", {"records", "target", "units.csv", "--due", "tomorrow"}, 2, true,
        "--due takes a date and time, as 2026-12-15T18:00, not tomorrow");
    row("a time zone unknown", {"serve", "--time-zone", "Mars/Olympus"}, 2, true,
        "--time-zone takes a time zone by its IANA name, as Europe/Berlin or UTC, not Mars/Olympus");
    row("odd line speed", {"identify", "--port", "COM1", "--baud", "4800"}, 2, true, "--baud takes 9600 or 115200");
    row("a rack named two ways", {"ethernet", "program", "--all", "--module", "127.0.0.2"}, 2, true,
        "Name the modules one way");
    row("no transfers at once", {"ethernet", "program", "--all", "--parallel", "0"}, 2, true,
        "--parallel takes a whole number from 1 to 32, not 0");
    // The one row here with exit 3: a named file that cannot be read, rather than a malformed
    // argument.
    row("a rack list that is not there", {"ethernet", "program", "--modules", "rack-a3.txt", "--image", "units.csv"}, 3,
        true, "The list of modules cannot be read: rack-a3.txt");
    row("unknown option, as JSON", {"ports", "--colour", "--json"}, 2, true, "Unknown option 'colour'");
  }
  void usage() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, onStandardError);
    QFETCH(QString, text);
    // A fresh bench per row, so each row's trace starts empty.
    CliBench b;
    const test::CliResult r = b.run(arguments);
    // describe() is printed on failure so the message shows what the program actually returned.
    QVERIFY2(r.ended && r.exitCode == exitCode, qPrintable(r.describe()));
    QVERIFY2((onStandardError ? r.err : r.out).contains(text), qPrintable(r.describe()));
    // None of these argument lists may reach the simulator: the trace must hold no request.
    QVERIFY(b.heard().isEmpty());
    if (arguments.contains(QStringLiteral("--json"))) {  // a script reading the JSON still gets its result
      const QJsonObject result = r.result();
      QCOMPARE(result.value(QStringLiteral("kind")).toString(), QStringLiteral("bad_input"));
      QCOMPARE(result.value(QStringLiteral("exitCode")).toInt(), exitCode);
      QVERIFY(result.value(QStringLiteral("text")).toString().contains(text));
    }
  }

  // Every kind of bad input is named, with its exit code, before anything reaches the unit.
  void badInput_isRefusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("portHeldElsewhere");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    // The program command without a record option, completed per row; {port} becomes the
    // simulator's device.
    const QStringList program{"program", "--port", "{port}", "--records", "units.csv"};
    auto row = [](const char* name, const QStringList& arguments, bool held, int code, const char* text) {
      QTest::newRow(name) << arguments << held << code << QString::fromUtf8(text);
    };
    // In these rows exit 3 goes with what cannot be found, read or opened, and exit 2 with content
    // that fails its checks.
    row("unknown COM name", {"identify", "--port", "COM42"}, false, 3, "There is no serial port COM42 on this machine");
    row("no such device", {"identify", "--port", "/dev/strovane-none"}, false, 3,
        "There is no serial port /dev/strovane-none: no such device");
    row("port in use", {"identify", "--port", "{port}"}, true, 3, "it is in use by another program");
    row("image missing", {"upload", "relay", "--port", "{port}", "--image", "none.hex"}, false, 3,
        "The firmware file cannot be uploaded");
    row("image for the other processor", {"upload", "relay", "--port", "{port}", "--image", "display.hex"}, false, 2,
        "Wrong Hex file selected");
    row("image corrupt", {"upload", "relay", "--port", "{port}", "--image", "corrupt.hex"}, false, 2,
        "Checksum error reading Hex file");
    // units.csv holds three records, so 9 is past the end; record numbers count from 1.
    row("record out of range", program + QStringList{"--record", "9"}, false, 2,
        "There is no record 9: units.csv holds 3 records");
    row("record failing its checks", program + QStringList{"--record", "2"}, false, 2,
        "Record 2 (Rack A3 upper shelf) fails its checks; nothing was sent to the unit:\n  Instance: >16 chars\n"
        "  NETBIOS: Invalid chars\n  IPv4: Ranges 0-255");
    row("instance unknown", program + QStringList{"--instance", "Rack Z9"}, false, 2,
        "No record of units.csv has the Instance \"Rack Z9\"");
    row("record file unreadable", {"program", "--port", "{port}", "--records", "none.csv", "--record", "1"}, false, 3,
        "The record file cannot be read");
    row("log folder not a folder", program + QStringList{"--record", "1", "--log-dir", "notafolder"}, false, 3,
        "--log-dir notafolder is not a folder");
    row("port in use for a run", program + QStringList{"--record", "1"}, true, 3, "The serial port could not be opened");
    row("bootloader address malformed", {"ethernet", "set-ip", "300.1.1.1"}, false, 2,
        "\"300.1.1.1\" is no bootloader address");
    row("Ethernet image missing", {"ethernet", "program", "--image", "none.cry"}, false, 3,
        "The Ethernet firmware file cannot be sent");
  }
  void badInput_isRefusedBeforeAnythingIsSent() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, portHeldElsewhere);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    CliBench b;
    // Created for every row but opened only where the row wants the port taken, so the program
    // finds it busy.
    QSerialPort holder(b.port());
    if (portHeldElsewhere)
      QVERIFY(holder.open(QIODevice::ReadWrite));
    // --json is added to every row so the result object can be checked too.
    const test::CliResult r = b.run(arguments + QStringList{QStringLiteral("--json")});
    QVERIFY2(r.ended && r.exitCode == exitCode, qPrintable(r.describe()));
    QVERIFY2(r.err.contains(text), qPrintable(r.describe()));
    const QJsonObject result = r.result();
    QCOMPARE(result.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
    QCOMPARE(result.value(QStringLiteral("exitCode")).toInt(), exitCode);
    QVERIFY(result.value(QStringLiteral("text")).toString().contains(text));
    // Nothing reached the unit, the plain file was not replaced by a folder, and no programming
    // log was started.
    QCOMPARE(b.heard(), QStringList());
    QVERIFY(QFileInfo(b.path(QStringLiteral("notafolder"))).isFile());
    QVERIFY(!QFileInfo::exists(b.path(QStringLiteral("Strovanelog.txt"))));
  }

  void identify_printsBothProcessors() {
    CliBench b;
    // The text form pads the processor name and the address to fixed widths.
    const test::CliResult text = b.run({"identify", "--port", "{port}"});
    QVERIFY2(text.ended && text.exitCode == 0, qPrintable(text.describe()));
    QCOMPARE(text.out, QStringLiteral("relay    running at 1       serial 7D101234  firmware 2.1.2\n"
                                      "display  running at 129     serial 7D201234  firmware 2.1.2\n"));

    // A second run on the same bench, so heard() below holds both runs' requests and its last
    // entry comes from this one.
    const test::CliResult json = b.run({"identify", "--port", "{port}", "--json"});
    QVERIFY2(json.ended && json.exitCode == 0, qPrintable(json.describe()));
    const QJsonObject result = json.result();
    QCOMPARE(result.value(QStringLiteral("ok")).toBool(), true);
    const QJsonObject display = result.value(QStringLiteral("display")).toObject();
    QCOMPARE(display.value(QStringLiteral("serial")).toString(), QStringLiteral("7D201234"));
    QCOMPARE(display.value(QStringLiteral("version")).toString(), QStringLiteral("2.1.2"));
    // The JSON gives the address as a number where the text form pads it.
    QCOMPARE(display.value(QStringLiteral("address")).toInt(), 129);
    QCOMPARE(result.value(QStringLiteral("relay")).toObject().value(QStringLiteral("mode")).toString(),
             QStringLiteral("running"));
    // Polling is stopped before the port is closed.
    QCOMPARE(b.heard().last(), QStringLiteral("0027"));
  }

  void upload_sendsEveryBlock_andLetsTheProcessorRunIt_data() {
    QTest::addColumn<QString>("processor");
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("statusRepliesPerPoll");
    // Block counts match the images CliBench writes: 20 records for the relay and 12 for the
    // display.
    QTest::newRow("relay") << QStringLiteral("relay") << QStringLiteral("relay.hex") << 20 << 1;
    QTest::newRow("display, its bootloader at 9600 baud") << QStringLiteral("display") << QStringLiteral("display.hex") << 12 << 1;
    // Status replies read late: those still waiting after the relay was sent into its bootloader say it runs.
    QTest::newRow("relay, polls read late") << QStringLiteral("relay") << QStringLiteral("relay.hex") << 20 << 3;
    QTest::newRow("display, polls read late") << QStringLiteral("display") << QStringLiteral("display.hex") << 12 << 3;
  }
  void upload_sendsEveryBlock_andLetsTheProcessorRunIt() {
    QFETCH(QString, processor);
    QFETCH(QString, image);
    QFETCH(int, blocks);
    QFETCH(int, statusRepliesPerPoll);
    sim::Faults faults;
    faults.statusRepliesPerPoll = statusRepliesPerPoll;
    CliBench b({}, faults);
    const sim::Processor p = processor == QStringLiteral("relay") ? sim::Processor::Relay : sim::Processor::Display;
    const test::CliResult r = b.run({"upload", processor, "--port", "{port}", "--image", image, "--json"});
    QVERIFY2(r.ended && r.exitCode == 0, qPrintable(r.describe()));
    // The simulator's model holds the blocks it accepted and the processor's mode, so the test
    // checks the unit's side and not only the program's report.
    QCOMPARE(b.unit->model().receivedBlocks(p).size(), blocks);
    QCOMPARE(b.unit->model().mode(p), sim::Mode::Running);
    const QJsonObject result = r.result();
    QCOMPARE(result.value(QStringLiteral("completed")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("totalBlocks")).toInt(), blocks);
    QVERIFY(result.value(QStringLiteral("bytesPerSecond")).toDouble() > 0);
    int progressEvents = 0;
    for (const QJsonObject& event : r.events())
      progressEvents += event.value(QStringLiteral("event")).toString() == QStringLiteral("progress");
    // At least one progress event, and never more than 101 whatever the block count.
    QVERIFY(progressEvents >= 1 && progressEvents <= 101);
    QVERIFY2(r.err.contains(QStringLiteral("firmware uploaded: %1 blocks").arg(blocks)), qPrintable(r.err));
  }

  // The same record programmed by the window and by the command line, each into a fresh unit: the same log line
  // (but for its date and time) and the same record line.
  void program_writesTheWindowsLogAndRecordLines() {
    QByteArray windowLog;
    QByteArray windowRecords;
    {
      // WindowOnSim moves the current directory to its own folder and restores it on destruction,
      // so this scope ends before the command-line bench is built.
      test::WindowOnSim window;
      // Row 0 of the window's list is record 1, Rack A1, the same record the command line picks by
      // instance below.
      window.prepare(0);
      QVERIFY(window.program());
      QCOMPARE(window.lastLine(), QStringLiteral("PROGRAMMING COMPLETE"));
      windowLog = window.file(QStringLiteral("Strovanelog.txt"));
      windowRecords = window.file(QStringLiteral("instance_serial.csv"));
    }
    CliBench b;
    // A logs folder, so the check below also proves that --log-dir moves both files out of the
    // working folder.
    QVERIFY(QDir(b.folder.path()).mkdir(QStringLiteral("logs")));
    const test::CliResult r =
        b.run({"program", "--port", "{port}", "--records", "units.csv", "--instance", "Rack A1", "--log-dir", "logs", "--json"});
    QVERIFY2(r.ended && r.exitCode == 0, qPrintable(r.describe()));
    const QByteArray log = b.file(QStringLiteral("logs/Strovanelog.txt"));
    QCOMPARE(withoutTime(log), withoutTime(windowLog));
    // The record line carries no timestamp, so the whole file is compared byte for byte.
    QCOMPARE(b.file(QStringLiteral("logs/instance_serial.csv")), windowRecords);
    QVERIFY(!QFileInfo::exists(b.path(QStringLiteral("Strovanelog.txt"))));

    const QJsonObject result = r.result();
    QCOMPARE(result.value(QStringLiteral("text")).toString(), QStringLiteral("PROGRAMMING COMPLETE"));
    QCOMPARE(result.value(QStringLiteral("record")).toInt(), 1);
    QCOMPARE(result.value(QStringLiteral("humanSerial")).toString(), QStringLiteral("KVB3101234_R501(1)"));
    // The result's logLine equals the whole log file trimmed, so the run added nothing else to it.
    QCOMPARE(result.value(QStringLiteral("logLine")).toString(), QString::fromLatin1(log).trimmed());
    QStringList lines;
    QStringList steps;
    for (const QJsonObject& event : r.events()) {
      const QString name = event.value(QStringLiteral("event")).toString();
      if (name == QStringLiteral("line"))
        lines.append(event.value(QStringLiteral("text")).toString());
      if (name == QStringLiteral("step"))
        steps.append(event.value(QStringLiteral("step")).toString() + QLatin1Char(' ') +
                     event.value(QStringLiteral("state")).toString());
      // The end event of the identity step carries the unit it found, with the same human serial
      // as the result.
      if (name == QStringLiteral("step") && event.value(QStringLiteral("step")).toString() == QStringLiteral("identity") &&
          event.value(QStringLiteral("state")).toString() == QStringLiteral("ended"))
        QCOMPARE(event.value(QStringLiteral("unit")).toObject().value(QStringLiteral("humanSerial")).toString(),
                 QStringLiteral("KVB3101234_R501(1)"));
    }
    QCOMPARE(lines.first(), QStringLiteral("Record 1 selected to write"));
    QCOMPARE(lines.last(), QStringLiteral("PROGRAMMING COMPLETE"));
    // The key appears in the line events only masked, with just its first and last four characters
    // shown.
    QVERIFY(lines.contains(QStringLiteral("Key set to 8F2C************************7E35")));
    // Each step starts and ends before the next begins, in this fixed order.
    QCOMPARE(steps, QStringList({"identity started", "identity ended", "versions started", "versions ended",
                                 "display_code started", "display_code ended", "leave_to_write started", "leave_to_write ended",
                                 "unit_id started", "unit_id ended",
                                 "memory_writes started", "memory_writes ended", "record_output started",
                                 "record_output ended"}));
    QVERIFY2(!r.out.contains(QStringLiteral("61D04BA9")) && !r.err.contains(QStringLiteral("61D04BA9")), "the key in the clear");
  }

  // The unit answering wrongly or not at all, and its port going away, each with its code and the window's text.
  void unitFailures_data() {
    QTest::addColumn<QStringList>("arguments");
    // noReplyTo holds request bytes the simulator leaves unanswered; a non-zero negativeAckAtBlock
    // names the block for which faults.ackAtBlock is set to 01 00; unplugWhenHeard is a hex
    // request head after which the line is closed.
    QTest::addColumn<QSet<quint8>>("noReplyTo");
    QTest::addColumn<int>("negativeAckAtBlock");
    QTest::addColumn<QString>("unplugWhenHeard");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    const QStringList program{"program", "--port", "{port}", "--records", "units.csv", "--record", "1"};
    // Exit 4 goes with a unit that answers wrongly or not at all; losing the port gives 3, as in
    // the rows above where the port cannot be used.
    QTest::newRow("silent unit") << QStringList{"identify", "--port", "{port}"} << QSet<quint8>{0x26} << 0 << QString()
                                 << 4 << QStringLiteral("The unit did not answer on");
    QTest::newRow("relay serial number unanswered") << program << QSet<quint8>{0x11} << 0 << QString() << 4
                                                    << QStringLiteral("Could not acquire relay serial number");
    QTest::newRow("block refused") << QStringList{"upload", "relay", "--port", "{port}", "--image", "relay.hex"}
                                   << QSet<quint8>{} << 5 << QString() << 4 << QStringLiteral("Error writing to unit");
    QTest::newRow("port gone mid-run") << program << QSet<quint8>{} << 0 << QStringLiteral("0128") << 3
                                       << QStringLiteral("the unit's serial port went away");
  }
  void unitFailures() {
    QFETCH(QStringList, arguments);
    QFETCH(QSet<quint8>, noReplyTo);
    QFETCH(int, negativeAckAtBlock);
    QFETCH(QString, unplugWhenHeard);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    sim::Faults faults;
    faults.noReplyTo = noReplyTo;
    // Block 0 means no such fault, so the map stays empty for the other rows.
    if (negativeAckAtBlock)
      faults.ackAtBlock[negativeAckAtBlock] = {0x01, 0x00};
    CliBench b({}, faults);
    if (!unplugWhenHeard.isEmpty()) {
      sim::SerialServer* unit = b.unit.get();
      QObject::connect(unit, &sim::SerialServer::requestHandled, unit, [unit, head = test::hex(unplugWhenHeard.toLatin1())](const QByteArray& request) {
        // Closing is queued, so it happens after the simulator has finished handling the request
        // that triggered it.
        if (request.startsWith(head))
          QMetaObject::invokeMethod(unit, [unit] { unit->closeLine(); }, Qt::QueuedConnection);
      });
    }
    const test::CliResult r = b.run(arguments);
    QVERIFY2(r.ended && r.exitCode == exitCode, qPrintable(r.describe()));
    QVERIFY2(r.err.contains(text), qPrintable(r.describe()));
  }

  // Ctrl-C mid-upload and mid-run: the work stops cleanly, the run's log line ended as the window ends it when closed
  // mid-run, exit code 130. The display a run left in its bootloader is brought back by an upload to it.
  void interrupt_stopsCleanly() {
    sim::Faults none;
    CliBench b({}, none, true);
    // A 400-record image, so the fifth request starting with FC 16 comes long before the last
    // block, and the check on fewer than 400 blocks below means something.
    b.write(QStringLiteral("big.hex"), buildFirmwareImage('R', 400));
    const test::CliResult upload = b.run({"upload", "relay", "--port", "{port}", "--image", "big.hex", "--json"},
                                         b.interruptWhenHeard("FC16", 5));
    QVERIFY2(upload.ended && upload.exitCode == 130, qPrintable(upload.describe()));
    // 130 is 128 plus SIGINT's number 2, the shell convention; the JSON kind tells it apart as
    // interrupted.
    QVERIFY2(upload.err.contains(QStringLiteral("Upload stopped: The upload was stopped after block")), qPrintable(upload.err));
    QCOMPARE(upload.result().value(QStringLiteral("completed")).toBool(), false);
    QCOMPARE(upload.result().value(QStringLiteral("kind")).toString(), QStringLiteral("interrupted"));
    QVERIFY(b.unit->model().receivedBlocks(sim::Processor::Relay).size() < 400);

    // SIGTERM (a service manager stopping the program) stops it as cleanly, and says so with 143.
    CliBench service({}, none, true);
    service.write(QStringLiteral("big.hex"), buildFirmwareImage('R', 400));
    const test::CliResult terminated = service.run({"upload", "relay", "--port", "{port}", "--image", "big.hex", "--json"},
                                                   service.interruptWhenHeard("FC16", 5, SIGTERM));
    // 143 is 128 plus SIGTERM's number 15.
    QVERIFY2(terminated.ended && terminated.exitCode == 143, qPrintable(terminated.describe()));
    QCOMPARE(terminated.result().value(QStringLiteral("kind")).toString(), QStringLiteral("terminated"));

    CliBench fresh({}, none, true);
    // This run is interrupted at the first request starting with 81 15 3D 10.
    const test::CliResult run = fresh.run({"program", "--port", "{port}", "--records", "units.csv", "--record", "1"},
                                          fresh.interruptWhenHeard("81153D10"));
    QVERIFY2(run.ended && run.exitCode == 130, qPrintable(run.describe()));
    QVERIFY(fresh.file(QStringLiteral("Strovanelog.txt")).endsWith("Stopped: the program was closed during the run\r\n"));
    QVERIFY(!QFileInfo::exists(fresh.path(QStringLiteral("instance_serial.csv"))) ||
            fresh.file(QStringLiteral("instance_serial.csv")).count('\n') <= 1);
    QCOMPARE(fresh.unit->model().mode(sim::Processor::Display), sim::Mode::Bootloader);

    // A second run on the same bench, so it meets the unit in the state the interrupted run left
    // it in.
    const test::CliResult recovered = fresh.run({"upload", "display", "--port", "{port}", "--image", "display.hex"});
    QVERIFY2(recovered.ended && recovered.exitCode == 0, qPrintable(recovered.describe()));
    QCOMPARE(fresh.unit->model().mode(sim::Processor::Display), sim::Mode::Running);
  }

  void recordsCheck_namesEveryFailingField() {
    CliBench b;
    // Each failing field is one line on standard output, prefixed with its record number, and the
    // count goes to standard error; the exit code is 2 when any record fails.
    const test::CliResult text = b.run({"records", "check", "units.csv"});
    QVERIFY2(text.ended && text.exitCode == 2, qPrintable(text.describe()));
    QCOMPARE(text.out, QStringLiteral("record 2: Instance: >16 chars\nrecord 2: NETBIOS: Invalid chars\n"
                                      "record 2: IPv4: Ranges 0-255\n"));
    QVERIFY(text.err.contains(QStringLiteral("1 of 3 records fails its checks.")));

    // With --json the first event is the failing record, with its number, its instance and the
    // status of each failing field.
    const QJsonObject record = b.run({"records", "check", "units.csv", "--json"}).events().first();
    QCOMPARE(record.value(QStringLiteral("record")).toInt(), 2);
    QCOMPARE(record.value(QStringLiteral("instance")).toString(), QStringLiteral("Rack A3 upper shelf"));
    QCOMPARE(record.value(QStringLiteral("failing")).toArray().first().toObject().value(QStringLiteral("status")).toString(),
             QStringLiteral(">16 chars"));

    b.write(QStringLiteral("good.csv"), test::records::Header + test::records::RackA1 + test::records::RackB1);
    const test::CliResult good = b.run({"records", "check", "good.csv"});
    QVERIFY2(good.ended && good.exitCode == 0 && good.out.isEmpty(), qPrintable(good.describe()));
    QVERIFY(good.err.contains(QStringLiteral("All 2 records pass their checks.")));
  }

  // `strovane ports` and the window's list are the same list, and a COM name from it reaches the unit.
  void ports_agreeWithTheWindowsList() {
    CliBench b;
    // A second simulated device, so the list the program prints holds more than the unit's own
    // port.
    sim::SerialServer second;
    QVERIFY(second.start());
    // Both device paths, joined by a colon, go into the extra-ports variable, which reaches the
    // window's catalog in this process and the child program through the environment it inherits.
    const QByteArray extra = (b.port() + QLatin1Char(':') + second.devicePath()).toLocal8Bit();
    qputenv(ExtraPortsVariable, extra);
    DiagnosticLine diagnostics;
    LineOwner owner;
    QtSerialPort port;
    QtPortCatalog catalog;
    // The window's own port selection, built on the real Qt port catalog, gives the expected list.
    PortSelection windowList(port, catalog, diagnostics, owner);
    windowList.rescan();
    QStringList expected;
    QString unitName;
    for (const NumberedPort& entry : windowList.entries()) {
      // Each expected line is the list text, a tab and the device path, then a tab and the
      // description only when there is one.
      expected.append(entry.listText() + QLatin1Char('\t') + entry.devicePath +
                      (entry.description.isEmpty() ? QString() : QLatin1Char('\t') + entry.description));
      if (entry.devicePath == b.port())
        unitName = entry.listText();
    }
    const test::CliResult r = b.run({"ports"});
    QVERIFY2(r.ended && r.exitCode == 0, qPrintable(r.describe()));
    // SkipEmptyParts drops the empty piece after the final newline.
    QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    QVERIFY(!unitName.isEmpty());
    // The list name in lower case must still find the unit's port.
    const test::CliResult identify = b.run({"identify", "--port", unitName.toLower()});
    // Unset before the check, since a failing QVERIFY2 returns at once and would leave the
    // variable set for the tests after it.
    qunsetenv(ExtraPortsVariable);
    QVERIFY2(identify.ended && identify.exitCode == 0, qPrintable(identify.describe()));
  }
};

// QTEST_MAIN rather than the GUI-less form, since one test builds the main window.
QTEST_MAIN(TestCli)
#include "test_cli.moc"
