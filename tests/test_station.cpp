#include "bench_line.h"
#include "cli_process.h"
#include "production/memory_writes.h"
#include "serial/protocol.h"
#include "sim/serial_server.h"
#include "store/store_database.h"
#include "wait.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <signal.h>

#include <cstdio>

using namespace strovane;
using namespace strovane::test;
using namespace std::chrono_literals;

namespace {

constexpr auto RunBound = 20s;  // a unit plugged in until its result: a run takes about 3 s

// `strovane station` on simulated ports, each with no unit on it at first, and a record file of its own.
struct StationBench {
  QTemporaryDir folder;
  QString records;
  int recordCount;
  std::vector<std::unique_ptr<sim::SerialServer>> ports;
  std::unique_ptr<QProcess> process;
  QList<QJsonObject> events;
  QByteArray unread;
  QByteArray everything;  // all the standard output read so far

  explicit StationBench(int slots, int count = 12) : recordCount(count) {
    records = writeRecords(folder.path(), count);
    for (int i = 0; i < slots; ++i) {
      auto port = std::make_unique<sim::SerialServer>();
      port->unplug();
      if (!port->start())
        qFatal("simulator: %s", qPrintable(port->errorString()));
      ports.push_back(std::move(port));
    }
  }
  ~StationBench() {
    if (process && process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished();
    }
  }

  void start(const QStringList& extra = {}) {
    QStringList arguments{QStringLiteral("station"), QStringLiteral("--records"), records, QStringLiteral("--json")};
    for (const auto& port : ports)
      arguments << QStringLiteral("--port") << port->devicePath();
    arguments += extra;
    process = startCli(QStringLiteral(STROVANE_CLI), arguments, folder.path(), privateUserFolders(folder.path()));
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(), [this] {
      const QByteArray read = process->readAllStandardOutput();
      everything += read;
      unread += read;
      qsizetype end = 0;
      while ((end = unread.indexOf('\n')) >= 0) {
        events.append(QJsonDocument::fromJson(unread.first(end)).object());
        unread.remove(0, end + 1);
      }
    });
    QVERIFY(process->waitForStarted());
  }

  QString port(int slot) const { return ports[std::size_t(slot)]->devicePath(); }
  sim::SerialServer& sim(int slot) { return *ports[std::size_t(slot)]; }

  QList<QJsonObject> slotEvents(int slot) const {
    QList<QJsonObject> found;
    for (const QJsonObject& e : events)
      if (e.value(QStringLiteral("event")).toString() == QStringLiteral("slot") &&
          e.value(QStringLiteral("port")).toString() == port(slot))
        found.append(e);
    return found;
  }
  QJsonObject lastOf(int slot) const {
    const QList<QJsonObject> all = slotEvents(slot);
    return all.isEmpty() ? QJsonObject() : all.last();
  }
  QString stateOf(int slot) const { return lastOf(slot).value(QStringLiteral("state")).toString(); }
  // `ok`; when not, what the station said (QtTest would cut it short in a message).
  bool told(bool ok) const {
    if (!ok)
      std::fprintf(stderr, "--- the station said:\n%s\n---\n", (everything + unread).constData());
    return ok;
  }

  // Lets the station work until slot `slot` shows `state`.
  bool waitFor(int slot, const QString& state, std::chrono::milliseconds bound = RunBound) {
    return waitUntil(process.get(), &QProcess::readyReadStandardOutput, [&] { return stateOf(slot) == state; }, bound);
  }
  bool waitForAll(const QString& state, std::chrono::milliseconds bound = RunBound) {
    return waitUntil(process.get(), &QProcess::readyReadStandardOutput, [&] {
      for (int i = 0; i < int(ports.size()); ++i)
        if (stateOf(i) != state)
          return false;
      return true;
    }, bound);
  }
  // Events run for a while, whatever comes.
  void idle(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
  }

  CliResult interrupt() {
    ::kill(pid_t(process->processId()), SIGINT);
    return finish();
  }
  // The station's end, with its whole standard output.
  CliResult finish() {
    CliResult r = finishCli(*process, 30s);
    r.out = QString::fromUtf8(everything) + r.out;
    return r;
  }

  // The slots as the line page reads them from the station's record store: by port, "state record".
  QMap<QString, QString> slotsInStore() const {
    QDirIterator found(folder.filePath(QStringLiteral("data")), {QStringLiteral("records.sqlite")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (!found.hasNext())
      return {};
    StoreLocation location;
    location.sqlitePath = found.next();
    StoreOptions reader;
    reader.bench = QStringLiteral("line");
    reader.readOnly = true;
    StoreDatabase store(location, reader);
    QString problem;
    if (store.open())
      return {};
    const auto line = store.lineReport(LineDay::of(QDateTime::currentMSecsSinceEpoch(), QTimeZone::utc()), &problem);
    QMap<QString, QString> shown;
    if (line)
      for (const StationFigures& station : line->stations)
        for (const SlotFigures& s : station.slots)
          shown.insert(s.slot.port, s.slot.state + QLatin1Char(' ') + QString::number(s.slot.record));
    return shown;
  }
  // Lets the station work until the line page would read `slots` from the store.
  bool waitForStore(const QMap<QString, QString>& slots) {
    QTimer tick;
    tick.start(100);
    return waitUntil(&tick, &QTimer::timeout, [&] { return slotsInStore() == slots; }, 10s);
  }

  // The record whose identity (its name and key) the unit holds; 0 when none.
  int recordIn(const sim::UnitModel& unit) const {
    const sim::ProcessorMemory& memory = unit.memory(sim::Processor::Display);
    for (int number = 1; number <= recordCount; ++number)
      for (const production::MemoryWrite& w : production::memoryWrites(recordOf(records, number)))
        if (w.start == serial::memory::Key && memory.read(w.start, int(w.data.size())) == w.data)
          return number;
    return 0;
  }
  QList<QByteArray> fileLines(const QString& name) const {
    QFile f(QDir(folder.path()).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
      return {};
    QList<QByteArray> lines;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.trimmed().isEmpty())
        lines.append(line.trimmed());
    return lines;
  }
  QList<QByteArray> logLines() const { return fileLines(QStringLiteral("Strovanelog.txt")); }
  // The output file's lines below its header.
  int outputLines() const { return std::max(0, int(fileLines(QStringLiteral("instance_serial.csv")).size()) - 1); }
  // The requests a unit heard that wrote to it.
  static bool heardWrites(const sim::UnitModel& unit) {
    return unit.memory(sim::Processor::Display).read(serial::memory::Key, 16) != QByteArray(16, '\xFF') &&
           unit.memory(sim::Processor::Display).read(serial::memory::Key, 16) != QByteArray(16, '\0');
  }
};

// A whole run's line in the programming log: its date, its record, the unit's serial numbers, and how it ended;
// pieces of two runs never share one.
const QRegularExpression WholeLogLine(
    QStringLiteral(R"(^[^R]* \d\d:\d\d:\d\d Rec\d{5}  7D1\d{5}  7D2\d{5}  KVB\S+   ID61H  (?:(?!Rec\d{5}).)*  (OK|Stopped: [^R]*)$)"));

}  // namespace

class TestStation : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each unit plugged in gets a record of its own and keeps its result on its slot until it goes; the same unit is
  // not run twice; the log and the output file get one whole line for each run.
  void unitsPluggedIn_eachGetsARecord_once() {
    StationBench b(2);
    b.start();
    QVERIFY(b.told(b.waitForAll(QStringLiteral("waiting"))));
    const int first = b.sim(0).plugIn(unitNumbered(1));
    const int second = b.sim(1).plugIn(unitNumbered(2));
    QVERIFY(b.told(b.waitForAll(QStringLiteral("passed"))));
    const int r1 = b.recordIn(b.sim(0).unit(first));
    const int r2 = b.recordIn(b.sim(1).unit(second));
    QVERIFY(r1 > 0 && r2 > 0 && r1 != r2);
    QCOMPARE(b.lastOf(0).value(QStringLiteral("record")).toInt(), r1);
    QCOMPARE(b.lastOf(0).value(QStringLiteral("text")).toString(), QStringLiteral("KVB3100001_R501(1)"));

    // The line page reads each slot from the store.
    const QMap<QString, QString> passed{{b.port(0), QStringLiteral("passed %1").arg(r1)},
                                        {b.port(1), QStringLiteral("passed %1").arg(r2)}};
    QVERIFY2(b.waitForStore(passed), qPrintable(QStringList(b.slotsInStore().values()).join(QLatin1Char('|'))));

    // The result stays while the unit does; nothing more is claimed for it.
    b.idle(1500ms);
    QCOMPARE(b.stateOf(0), QStringLiteral("passed"));
    QVERIFY(b.told(b.outputLines() == 2));

    // Unplugged: the slot waits again. The same unit plugged in again is not run again.
    b.sim(0).unplug();
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("waiting"))));
    b.sim(0).plugIn(first);
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("refused"))));
    QVERIFY2(b.lastOf(0).value(QStringLiteral("text")).toString().startsWith(QStringLiteral("Programmed already: Record %1 ").arg(r1)),
             qPrintable(b.lastOf(0).value(QStringLiteral("text")).toString()));
    QCOMPARE(b.outputLines(), 2);

    const CliResult r = b.interrupt();
    QVERIFY2(r.ended && r.exitCode == 130, qPrintable(r.describe()));
    QCOMPARE(r.result().value(QStringLiteral("passed")).toInt(), 2);
    QVERIFY(r.keepsContract());
    // Stopped, as the line page reads it once the station has ended.
    const QMap<QString, QString> stopped = b.slotsInStore();
    QCOMPARE(stopped.keys(), passed.keys());
    for (const QString& shown : stopped)
      QVERIFY2(shown.startsWith(QStringLiteral("stopped ")), qPrintable(shown));
    const QList<QByteArray> log = b.logLines();
    QCOMPARE(log.size(), 2);
    for (const QByteArray& line : log)
      QVERIFY2(WholeLogLine.match(QString::fromLatin1(line)).hasMatch(), line.constData());
  }

  // A unit unplugged after it heard its identity keeps that record: another unit gets another record, and the first,
  // plugged in again on another slot, gets the same record and completes it.
  void unpluggedMidRun_keepsItsRecord() {
    StationBench b(2);
    b.start();
    QVERIFY(b.told(b.waitForAll(QStringLiteral("waiting"))));
    sim::SerialServer& port0 = b.sim(0);
    // Unplugged as the first memory write arrives, whenever the station's requests are read.
    QObject::connect(&port0, &sim::SerialServer::requestArrived, &port0, [&port0](const QByteArray& request) {
      if (request.size() > serial::field::Command &&
          quint8(request[serial::field::Command]) == quint8(serial::Command::MemoryWrite))
        port0.unplug();
    });
    const int pulled = port0.plugIn(unitNumbered(11));
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("unplugged"))));
    const int bound = b.lastOf(0).value(QStringLiteral("record")).toInt();
    QVERIFY(bound > 0);
    QCOMPARE(b.recordIn(port0.unit(pulled)), 0);  // only part of it: the name and key come later
    QObject::disconnect(&port0, &sim::SerialServer::requestArrived, nullptr, nullptr);

    // Another unit on the same slot: another record.
    const int other = port0.plugIn(unitNumbered(12));
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("passed"))));
    const int otherRecord = b.recordIn(port0.unit(other));
    QVERIFY(otherRecord > 0 && otherRecord != bound);

    // The first unit, on the other slot: its own record again.
    b.sim(1).plugIn(unitNumbered(11));
    QVERIFY(b.told(b.waitFor(1, QStringLiteral("passed"))));
    QCOMPARE(b.lastOf(1).value(QStringLiteral("record")).toInt(), bound);
    QCOMPARE(b.recordIn(b.sim(1).model()), bound);
    QCOMPARE(b.outputLines(), 2);
    const CliResult r = b.interrupt();
    QVERIFY2(r.ended && r.exitCode == 130, qPrintable(r.describe()));
  }

  // A unit that fails its look is not run and claims nothing; it is shown with the reason until it goes.
  void unitsRefused_claimNothing_data() {
    QTest::addColumn<QByteArray>("relaySerial");
    QTest::addColumn<QByteArray>("relayVersion");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong type") << QByteArray("\x7D\x10\x13\x20", 4) << QByteArray("\x02\x01\x02", 3)
                                << QStringLiteral("Incorrect unit type (KVB36): no record of the file left is of its type.");
    QTest::newRow("firmware refused") << QByteArray("\x7D\x10\x00\x21", 4) << QByteArray("\x02\x01\x03", 3)
                                      << QStringLiteral("Relay firmware V2.1.3 not supported");
  }
  void unitsRefused_claimNothing() {
    QFETCH(QByteArray, relaySerial);
    QFETCH(QByteArray, relayVersion);
    QFETCH(QString, reason);
    StationBench b(1);
    b.start();
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("waiting"))));
    sim::UnitConfig config = sim::UnitConfig::healthy(
        {quint8(relaySerial[0]), quint8(relaySerial[1]), quint8(relaySerial[2]), quint8(relaySerial[3])});
    config.relayVersion = {quint8(relayVersion[0]), quint8(relayVersion[1]), quint8(relayVersion[2])};
    const QByteArray humanBefore = config.humanSerial;
    const int unit = b.sim(0).plugIn(config);
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("refused"))));
    QVERIFY2(b.lastOf(0).value(QStringLiteral("text")).toString().startsWith(reason),
             qPrintable(b.lastOf(0).value(QStringLiteral("text")).toString()));
    b.idle(1500ms);
    QCOMPARE(b.stateOf(0), QStringLiteral("refused"));
    for (const QJsonObject& e : b.events)
      QVERIFY(e.value(QStringLiteral("event")).toString() != QStringLiteral("claim"));
    QCOMPARE(b.sim(0).unit(unit).humanSerial(), humanBefore);
    QCOMPARE(b.recordIn(b.sim(0).unit(unit)), 0);
    b.sim(0).unplug();
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("waiting"))));
    const CliResult r = b.interrupt();
    QVERIFY2(r.ended && r.exitCode == 130, qPrintable(r.describe()));
    QCOMPARE(r.result().value(QStringLiteral("programmed")).toInt(), 0);
    QCOMPARE(b.outputLines(), 0);
  }

  // A scan names the record for the next unit on the waiting slot; a record the scan cannot have is refused, with
  // the reason.
  void scans_chooseTheRecord() {
    StationBench b(1);
    b.start({QStringLiteral("--scan")});
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("waiting"))));
    const auto scan = [&](const QByteArray& line) {
      const qsizetype before = b.events.size();
      b.process->write(line + '\n');
      QVERIFY(waitUntil(b.process.get(), &QProcess::readyReadStandardOutput, [&] {
        for (qsizetype i = before; i < b.events.size(); ++i)
          if (b.events[i].value(QStringLiteral("event")).toString() == QStringLiteral("scan"))
            return true;
        return false;
      }));
    };
    const auto lastScan = [&] {
      for (qsizetype i = b.events.size() - 1; i >= 0; --i)
        if (b.events[i].value(QStringLiteral("event")).toString() == QStringLiteral("scan"))
          return b.events[i];
      return QJsonObject();
    };
    scan("Nobody 9");
    QCOMPARE(lastScan().value(QStringLiteral("accepted")).toBool(), false);
    QCOMPARE(lastScan().value(QStringLiteral("text")).toString(), QStringLiteral("No record has the Instance or number \"Nobody 9\"."));
    scan("Unit 007");
    QCOMPARE(lastScan().value(QStringLiteral("accepted")).toBool(), true);
    const int unit = b.sim(0).plugIn(unitNumbered(31));
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("passed"))));
    QCOMPARE(b.recordIn(b.sim(0).unit(unit)), 7);
    b.sim(0).unplug();
    QVERIFY(b.told(b.waitFor(0, QStringLiteral("waiting"))));
    scan("7");
    QCOMPARE(lastScan().value(QStringLiteral("accepted")).toBool(), false);
    QVERIFY2(lastScan().value(QStringLiteral("text")).toString().startsWith(QStringLiteral("Record 7 (Unit 007) is programmed")),
             qPrintable(lastScan().value(QStringLiteral("text")).toString()));
    const CliResult r = b.interrupt();
    QVERIFY2(r.ended && r.exitCode == 130, qPrintable(r.describe()));
    QVERIFY(r.keepsContract());
  }

  // Eight slots at once: eight units, eight records, each in one unit, and eight whole lines in each file.
  void eightSlots_atOnce() {
    StationBench b(8);
    b.start();
    QVERIFY(b.told(b.waitForAll(QStringLiteral("waiting"))));
    QList<int> units;
    for (int i = 0; i < 8; ++i)
      units.append(b.sim(i).plugIn(unitNumbered(40 + i)));
    QVERIFY(b.told(b.waitForAll(QStringLiteral("passed"), 60s)));
    QSet<int> records;
    for (int i = 0; i < 8; ++i)
      records.insert(b.recordIn(b.sim(i).unit(units[i])));
    QCOMPARE(records.size(), 8);
    QVERIFY(!records.contains(0));
    QCOMPARE(b.outputLines(), 8);
    const QList<QByteArray> log = b.logLines();
    QCOMPARE(log.size(), 8);
    for (const QByteArray& line : log)
      QVERIFY2(WholeLogLine.match(QString::fromLatin1(line)).hasMatch(), line.constData());
    const CliResult r = b.interrupt();
    QVERIFY2(r.ended && r.exitCode == 130, qPrintable(r.describe()));
    QCOMPARE(r.result().value(QStringLiteral("slots")).toArray().size(), 8);
  }

  // Ctrl-C mid-run: the run ends as a Ctrl-C of a single run ends it (its log line says so, its record stays with
  // the unit that heard part of it), then every slot is reported.
  void ctrlC_midRun_endsByTheIdentityRules() {
    StationBench b(2);
    b.start();
    QVERIFY(b.told(b.waitForAll(QStringLiteral("waiting"))));
    sim::SerialServer& port0 = b.sim(0);
    bool interrupted = false;
    QObject::connect(&port0, &sim::SerialServer::requestArrived, &port0, [&](const QByteArray& request) {
      if (!interrupted && request.size() > serial::field::Command &&
          quint8(request[serial::field::Command]) == quint8(serial::Command::SetUnitId)) {
        interrupted = true;
        ::kill(pid_t(b.process->processId()), SIGINT);
      }
    });
    port0.plugIn(unitNumbered(51));
    const CliResult r = b.finish();
    QVERIFY(interrupted);
    QVERIFY2(r.ended && r.exitCode == 130, qPrintable(r.describe()));
    const QJsonObject result = r.result();
    const QJsonArray slots = result.value(QStringLiteral("slots")).toArray();
    QCOMPARE(slots.size(), 2);
    QCOMPARE(slots[0].toObject().value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    QCOMPARE(slots[1].toObject().value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    QVERIFY2(r.err.contains(b.port(0)) && r.err.contains(b.port(1)), qPrintable(r.err));
    const QList<QByteArray> log = b.logLines();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].endsWith("Stopped: the program was closed during the run"), log[0].constData());
    QCOMPARE(b.outputLines(), 0);
  }
};

QTEST_GUILESS_MAIN(TestStation)
#include "test_station.moc"
