#include "cli_process.h"
#include "hex.h"
#include "private_postgres.h"
#include "sample_records.h"
#include "sim/serial_server.h"
#include "sim/trace_log.h"
#include "store/store_database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>
#include <thread>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// A record file of `count` masters of the simulator's unit type, each with a name, address and key of its own.
QByteArray batchOf(int count) {
  QByteArray file = test::records::Header;
  for (int i = 1; i <= count; ++i) {
    const QString number = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
    const QString key = QStringLiteral("8F2C61D04BA97E35") + QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toUpper();
    file += QStringLiteral("Unit %1,Hall 3,UNIT%1,Master,,61,10.0.%2.%3,255.255.0.0,10.0.0.1,1243,marlox_kvb_310te,%4\r\n")
                .arg(number)
                .arg(i / 200)
                .arg(i % 200 + 1)
                .arg(key)
                .toLatin1();
  }
  return file;
}

// A production bench: the command-line program with a simulated unit of its own, its own folders (log, output file,
// journal), its own name, and the store the test points it at.
struct Bench {
  QString name;
  QString folder;
  QProcessEnvironment environment;
  std::unique_ptr<sim::SerialServer> unit;
  sim::TraceLog trace;

  Bench(const QString& benchName, const QString& parent, const QString& store, const QString& dataFolder = {})
      : name(benchName), folder(QDir(parent).filePath(benchName)) {
    QDir().mkpath(folder + QStringLiteral("/logs"));
    environment = test::privateUserFolders(folder, name);
    if (!dataFolder.isEmpty())
      environment.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder);
    if (!store.isEmpty())
      environment.insert(QStringLiteral("STROVANE_RECORD_STORE"), store);
    environment.insert(QStringLiteral("STROVANE_RECORD_LEASE_SECONDS"), QStringLiteral("3"));
    unit = std::make_unique<sim::SerialServer>();
    if (!unit->start() || !trace.open(QDir(folder).filePath(QStringLiteral("trace.jsonl"))))
      qFatal("bench %s: no simulated unit", qPrintable(name));
    unit->setTrace(&trace);
  }
  QStringList program(const QString& records, int number) const {
    return {QStringLiteral("program"), QStringLiteral("--port"), unit->devicePath(), QStringLiteral("--records"), records,
            QStringLiteral("--record"), QString::number(number), QStringLiteral("--log-dir"),
            QDir(folder).filePath(QStringLiteral("logs"))};
  }
  test::CliResult run(const QStringList& arguments, const std::function<void(QProcess&)>& started = {}) const {
    return test::runCli(QStringLiteral(STROVANE_CLI), arguments, folder, started, environment, 60s);
  }
  int outputLines() const {
    QFile f(QDir(folder).filePath(QStringLiteral("logs/instance_serial.csv")));
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) - 1 : 0;
  }
  bool heardNothing() const {
    QFile f(QDir(folder).filePath(QStringLiteral("trace.jsonl")));
    return !f.open(QIODevice::ReadOnly) || f.size() == 0;
  }
};

// Benches taking records from one queue until none is left, each running `strovane program` for the next one. A
// record another bench holds goes to the back of the queue (it may come free when a lease runs out).
class Line : public QObject {
  Q_OBJECT
 public:
  Line(std::vector<std::unique_ptr<Bench>>& benches, QString records, int count)
      : benches_(benches), records_(std::move(records)) {
    for (int i = 1; i <= count; ++i)
      todo_.push_back(i);
  }
  // The run of `bench` that is its `run`-th is killed once its unit has taken a display code block.
  void killOn(const QString& bench, int run) {
    killBench_ = bench;
    killRun_ = run;
  }
  bool work(std::chrono::milliseconds timeout) {
    startIdleBenches();
    return test::waitUntil(this, &Line::progressed, [this] { return running_.isEmpty() && todo_.empty(); }, timeout);
  }

  QList<int> programmed;
  QStringList failures;
  int killedRecord = 0;
  int taken = 0;

 Q_SIGNALS:
  void progressed();

 private:
  void startIdleBenches() {
    for (auto& bench : benches_)
      if (!running_.contains(bench.get()))
        next(*bench);
  }
  void next(Bench& bench) {
    if (todo_.empty() || retired_.contains(bench.name))
      return;
    const int number = todo_.front();
    todo_.pop_front();
    auto* process = new QProcess(this);
    process->setWorkingDirectory(bench.folder);
    process->setProcessEnvironment(bench.environment);
    running_.insert(&bench);
    const int run = ++runs_[bench.name];
    if (bench.name == killBench_ && run == killRun_) {
      const auto head = test::hex("FD16");
      QObject::connect(bench.unit.get(), &sim::SerialServer::requestHandled, process, [this, process, head, number](const QByteArray& r) {
        if (r.startsWith(head) && killedRecord == 0) {
          killedRecord = number;
          process->kill();
        }
      });
    }
    QObject::connect(process, &QProcess::finished, this, [this, process, &bench, number](int code, QProcess::ExitStatus status) {
      running_.remove(&bench);
      const QString err = QString::fromLocal8Bit(process->readAllStandardError());
      process->deleteLater();
      if (status != QProcess::NormalExit) {  // the killed bench: its record comes back to the queue, the bench is gone
        retired_.insert(bench.name);
        todo_.push_back(number);
      } else if (code == 0) {
        programmed.append(number);
      } else if (code == 5 && err.contains(QStringLiteral("is being programmed"))) {
        ++taken;
        todo_.push_back(number);
      } else {
        failures.append(QStringLiteral("%1 record %2: exit %3: %4").arg(bench.name).arg(number).arg(code).arg(err));
      }
      startIdleBenches();
      Q_EMIT progressed();
    });
    process->start(QStringLiteral(STROVANE_CLI), bench.program(records_, number));
  }

  std::vector<std::unique_ptr<Bench>>& benches_;
  QString records_;
  std::deque<int> todo_;
  QSet<Bench*> running_;
  QSet<QString> retired_;
  QHash<QString, int> runs_;
  QString killBench_;
  int killRun_ = 0;
};

QString writeRecords(const QString& folder, int count) {
  const QString path = QDir(folder).filePath(QStringLiteral("units.csv"));
  QFile f(path);
  const QByteArray bytes = batchOf(count);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
    qFatal("cannot write the records");
  return path;
}

// Every result of the batch, as the store holds them.
QList<TraceRow> resultsIn(const StoreLocation& location, const QString& recordsPath) {
  QFile f(recordsPath);
  if (!f.open(QIODevice::ReadOnly))
    qFatal("no records");
  const QString batch = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
  StoreDatabase db(location, {QStringLiteral("checker"), 60s});
  if (const auto problem = db.open())
    qFatal("store: %s", qPrintable(*problem));
  QString problem;
  const auto rows = db.results(batch, &problem);
  if (!rows)
    qFatal("results: %s", qPrintable(problem));
  return *rows;
}

}  // namespace

class TestSeveralBenches : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { QVERIFY2(postgres_.start(), qPrintable(postgres_.problem())); }

  // Four benches on one PostgreSQL server work through a 100-record batch until none is free; one of them is killed
  // in the middle of a run. Every record is programmed exactly once, none is lost: the killed bench's record comes
  // back when its lease runs out and another bench programs it.
  void fourBenches_oneKilled_everyRecordProgrammedOnce() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 100);
    std::vector<std::unique_ptr<Bench>> benches;
    for (int k = 1; k <= 4; ++k)
      benches.push_back(std::make_unique<Bench>(QStringLiteral("bench-%1").arg(k), folder.path(), postgres_.url()));
    Line line(benches, records, 100);
    line.killOn(QStringLiteral("bench-4"), 3);
    QVERIFY(line.work(600s));
    QVERIFY2(line.failures.isEmpty(), qPrintable(line.failures.join(QLatin1Char('\n'))));
    QVERIFY(line.killedRecord != 0);

    QList<int> sorted = line.programmed;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted.size(), 100);
    QCOMPARE(QSet<int>(sorted.begin(), sorted.end()).size(), 100);
    const QList<TraceRow> rows = resultsIn(postgres_.location(), records);
    QCOMPARE(rows.size(), 100);
    QSet<int> once;
    for (const TraceRow& row : rows) {
      QCOMPARE(row.result, QStringLiteral("programmed"));
      QVERIFY(!once.contains(row.number));
      once.insert(row.number);
      if (row.number == line.killedRecord)
        QVERIFY(row.bench != QStringLiteral("bench-4"));
    }
    int lines = 0;
    for (const auto& bench : benches)
      lines += bench->outputLines();
    QCOMPARE(lines, 100);
  }

  // Two programs on one bench's SQLite file take turns: each record once.
  void twoProcesses_oneSQLiteFile_eachRecordOnce() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 8);
    const QString data = folder.filePath(QStringLiteral("shared-data"));
    std::vector<std::unique_ptr<Bench>> benches;
    for (int k = 1; k <= 2; ++k)
      benches.push_back(std::make_unique<Bench>(QStringLiteral("window-%1").arg(k), folder.path(), QString(), data));
    Line line(benches, records, 8);
    QVERIFY(line.work(120s));
    QVERIFY2(line.failures.isEmpty(), qPrintable(line.failures.join(QLatin1Char('\n'))));
    QCOMPARE(line.programmed.size(), 8);
    StoreLocation sqlite;
    sqlite.sqlitePath = data + QStringLiteral("/Strovane/Bootload/records.sqlite");
    QCOMPARE(resultsIn(sqlite, records).size(), 8);
  }

  // The server stops in the middle of a run: the unit is finished, its result waits in the journal, and is written
  // once the server is back (by the next program on the bench); nothing twice.
  void serverStoppedMidRun_journalDrains_nothingTwice() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 3);
    Bench bench(QStringLiteral("bench-7"), folder.path(), postgres_.url());
    std::thread stopping;
    const test::CliResult run = bench.run(bench.program(records, 2), [&](QProcess& process) {
      QObject::connect(bench.unit.get(), &sim::SerialServer::requestHandled, &process, [&](const QByteArray& request) {
        if (request.startsWith(test::hex("FD16")) && !stopping.joinable())
          stopping = std::thread([this] { postgres_.stop(); });
      });
    });
    if (stopping.joinable())
      stopping.join();
    QVERIFY2(run.ended && run.exitCode == 0, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QStringLiteral("the result waits in this bench's journal")), qPrintable(run.err));
    QCOMPARE(bench.outputLines(), 1);

    QVERIFY2(postgres_.restart(), qPrintable(postgres_.problem()));
    for (int round = 0; round < 2; ++round) {
      const test::CliResult status = bench.run({QStringLiteral("records"), QStringLiteral("status"), records, QStringLiteral("--json")});
      QVERIFY2(status.ended && status.exitCode == 0, qPrintable(status.describe()));
      QCOMPARE(status.events().at(1).value(QStringLiteral("state")).toString(), QStringLiteral("programmed"));
      QCOMPARE(status.events().at(1).value(QStringLiteral("bench")).toString(), QStringLiteral("bench-7"));
      QCOMPARE(resultsIn(postgres_.location(), records).size(), 1);
    }
  }

  // A programmed record is not programmed again without --rework, which the store records as a rework; the
  // traceability table and the status say who programmed what, where and when.
  void programmedRecord_needsRework_andTheTableTellsAll() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 3);
    Bench bench(QStringLiteral("bench-1"), folder.path(), QString());
    QCOMPARE(bench.run(bench.program(records, 1)).exitCode, 0);

    const test::CliResult again = bench.run(bench.program(records, 1));
    QVERIFY2(again.exitCode == 5, qPrintable(again.describe()));
    QVERIFY2(again.err.contains(QStringLiteral("Record 1 (Unit 001) was programmed on bench-1 at ")) &&
                 again.err.contains(QStringLiteral(" into KVB3101234_R501(1); nothing was sent to the unit.")),
             qPrintable(again.err));
    const test::CliResult rework = bench.run(bench.program(records, 1) + QStringList{QStringLiteral("--rework")});
    QVERIFY2(rework.exitCode == 0, qPrintable(rework.describe()));

    const test::CliResult table = bench.run({QStringLiteral("records"), QStringLiteral("export"), records, QStringLiteral("--csv")});
    QVERIFY2(table.exitCode == 0, qPrintable(table.describe()));
    const QStringList lines = table.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("Record,Instance,Relay serial,Display serial,Human serial,Relay version,"
                                      "Display version,Bench,Time,Result"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("1,Unit 001,7D101234,7D201234,KVB3101234_R501(1),2.1.2,2.1.2,bench-1,")) &&
                 lines[1].endsWith(QStringLiteral(",programmed")),
             qPrintable(lines[1]));
    QVERIFY(lines[2].endsWith(QStringLiteral(",rework")));
    QCOMPARE(lines[3], QStringLiteral("2,Unit 002,,,,,,,,not run"));

    const test::CliResult status = bench.run({QStringLiteral("records"), QStringLiteral("status"), records});
    QVERIFY2(status.out.startsWith(QStringLiteral("record 1 (Unit 001): programmed on bench-1 at ")), qPrintable(status.out));
    QVERIFY(status.out.contains(QStringLiteral("into KVB3101234_R501(1) (reworked once)\nrecord 2 (Unit 002): free\n")));
    QVERIFY(status.err.contains(QStringLiteral("SQLite, this bench only")));
  }

  // No claim, no run: a store that cannot be reached sends nothing to the unit.
  void storeUnreachable_nothingSent() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 1);
    Bench bench(QStringLiteral("bench-1"), folder.path(),
                QStringLiteral("postgresql://strovane@127.0.0.1:%1/benches").arg(postgres_.port() + 1));
    const test::CliResult run = bench.run(bench.program(records, 1));
    QVERIFY2(run.exitCode == 6, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QStringLiteral("The record store cannot be reached: ")) &&
                 run.err.contains(QStringLiteral("Nothing was sent to the unit.")),
             qPrintable(run.err));
    QVERIFY(bench.heardNothing());
  }

 private:
  test::PrivatePostgres postgres_;
};

QTEST_MAIN(TestSeveralBenches)
#include "test_several_benches.moc"
