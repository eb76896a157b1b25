/*
 * Test support that builds record files, simulated benches and a line that runs several benches'
 * CLI programs against one record file. batchOf writes the CSV, writeRecords saves it as
 * units.csv, and batchIdOf hashes the file into a batch id. A Bench owns a simulated serial unit,
 * a private folder and an environment, and builds the command lines. Line hands record numbers to
 * idle benches, one QProcess each, or, after chooseThemselves, lets the store choose. It collects
 * programmed numbers, failures and retired benches until done().
 */
#include "bench_line.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "hex.h"
#include "production/memory_writes.h"
#include "production/record_table.h"
#include "sample_records.h"
#include "serial/protocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

using namespace std::chrono_literals;

namespace strovane::test {

QByteArray batchOf(int count, int series) {
  QByteArray file = records::Header;
  const QString name = series == 0 ? QStringLiteral("Unit ") : QStringLiteral("S%1 Unit ").arg(series);
  const QString netbios = series == 0 ? QStringLiteral("UNIT") : QStringLiteral("S%1UNIT").arg(series);
  for (int i = 1; i <= count; ++i) {
    const QString number = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
    const QString key = QStringLiteral("8F2C%1D04BA97E").arg(series, 4, 16, QLatin1Char('0')).toUpper() +
                        QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toUpper();
    file += QStringLiteral("%1%2,Hall 3,%3%2,Master,,61,10.0.%4.%5,255.255.0.0,10.0.0.1,1243,marlox_kvb_310te,%6\r\n")
                .arg(name, number, netbios)
                .arg(i / 200)
                .arg(i % 200 + 1)
                .arg(key)
                .toLatin1();
  }
  return file;
}

sim::UnitConfig unitNumbered(int n) {
  // Packs the last four decimal digits of n into two bytes that read as those digits in
  // hexadecimal, after two fixed bytes: n = 1234 gives 0x12, 0x34.
  const auto digits = [](int two) { return quint8((two / 10) << 4 | two % 10); };  // two decimal digits, as hex shows them
  return sim::UnitConfig::healthy({0x7D, 0x10, digits(n / 100 % 100), digits(n % 100)});
}

QString writeRecords(const QString& folder, int count, int series) {
  const QString path = QDir(folder).filePath(QStringLiteral("units.csv"));
  QFile f(path);
  const QByteArray bytes = batchOf(count, series);
  // A short write counts as a failure, so a test never runs on a truncated file.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
    qFatal("cannot write the records");
  return path;
}

QString batchIdOf(const QString& recordsPath) {
  QFile f(recordsPath);
  if (!f.open(QIODevice::ReadOnly))
    qFatal("no records");
  // The id is the SHA-256 of the whole file, in the lowercase hexadecimal that toHex gives.
  return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

production::RecordCheck recordOf(const QString& recordsPath, int number) {
  const RecordTable::LoadResult loaded = RecordTable::load(recordsPath);
  // number counts from 1, while record() is indexed from 0.
  if (!loaded.table || number < 1 || number > loaded.table->size())
    qFatal("no record %d in %s", number, qPrintable(recordsPath));
  return production::checkRecord(loaded.table->record(number - 1));
}

QList<TraceRow> resultsIn(const StoreLocation& location, const QString& recordsPath) {
  const QString batch = batchIdOf(recordsPath);
  StoreDatabase db(location, {QStringLiteral("checker"), 60s});
  if (const auto problem = db.open())
    qFatal("store: %s", qPrintable(*problem));
  QString problem;
  const auto rows = db.results(batch, &problem);
  if (!rows)
    qFatal("results: %s", qPrintable(problem));
  return *rows;
}

Bench::Bench(const QString& benchName, const QString& cliProgram, const QString& parent, const QString& store,
             const QString& dataFolder, const sim::UnitConfig& unitConfig)
    : name(benchName), folder(QDir(parent).filePath(benchName)), cli(cliProgram) {
  QDir().mkpath(folder + QStringLiteral("/logs"));
  // The environment starts from privateUserFolders for this folder and name. XDG_DATA_HOME and the
  // store are set only when given.
  environment = privateUserFolders(folder, name);
  if (!dataFolder.isEmpty())
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder);
  if (!store.isEmpty())
    environment.insert(QStringLiteral("STROVANE_RECORD_STORE"), store);
  // Leases short enough that a test waits seconds for one to run out, long enough that a run on a busy machine (its
  // renewals late) keeps its own.
  environment.insert(QStringLiteral("STROVANE_RECORD_LEASE_SECONDS"), QStringLiteral("5"));
  unit = std::make_unique<sim::SerialServer>(unitConfig);
  // Both the simulated unit and its trace file must open, or the test aborts.
  if (!unit->start() || !trace.open(QDir(folder).filePath(QStringLiteral("trace.jsonl"))))
    qFatal("bench %s: no simulated unit", qPrintable(name));
  unit->setTrace(&trace);
}

QStringList Bench::program(const QString& records, int number) const {
  return {QStringLiteral("program"), QStringLiteral("--port"), unit->devicePath(), QStringLiteral("--records"), records,
          QStringLiteral("--record"), QString::number(number), QStringLiteral("--log-dir"),
          QDir(folder).filePath(QStringLiteral("logs"))};
}

QStringList Bench::programNext(const QString& records) const {
  return {QStringLiteral("program"), QStringLiteral("--port"), unit->devicePath(), QStringLiteral("--records"), records,
          QStringLiteral("--next"), QStringLiteral("--json"), QStringLiteral("--log-dir"),
          QDir(folder).filePath(QStringLiteral("logs"))};
}

CliResult Bench::run(const QStringList& arguments, const std::function<void(QProcess&)>& started) const {
  return runCli(cli, arguments, folder, started, environment, 60s);
}

std::unique_ptr<QProcess> Bench::start(const QStringList& arguments) const {
  return startCli(cli, arguments, folder, environment);
}

int Bench::outputLines() const {
  QFile f(QDir(folder).filePath(QStringLiteral("logs/instance_serial.csv")));
  // The newline count minus one. A file that cannot be opened counts 0.
  return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) - 1 : 0;
}

bool Bench::holdsIdentityOf(const production::RecordCheck& record) const {
  const sim::ProcessorMemory& memory = unit->model().memory(sim::Processor::Display);
  // True if either the record's name write or its key write is already in the display processor's
  // memory, byte for byte.
  for (const production::MemoryWrite& w : production::memoryWrites(record))
    if ((w.start == serial::memory::Name || w.start == serial::memory::Key) && memory.read(w.start, int(w.data.size())) == w.data)
      return true;
  return false;
}

qint64 Bench::heardBytes() const { return QFileInfo(QDir(folder).filePath(QStringLiteral("trace.jsonl"))).size(); }

bool Bench::heardNothing() const {
  QFile f(QDir(folder).filePath(QStringLiteral("trace.jsonl")));
  return !f.open(QIODevice::ReadOnly) || f.size() == 0;
}

Line::Line(std::vector<std::unique_ptr<Bench>>& benches, QString records, int count)
    : benches_(benches), records_(std::move(records)), count_(count) {
  // Without chooseThemselves, records 1 to count are queued in order.
  for (int i = 1; i <= count; ++i)
    todo_.push_back(i);
}

void Line::chooseThemselves() {
  // In this mode the store picks the records, so the queue is emptied. The line is then done when
  // count records are programmed or every bench is retired.
  choosing_ = true;
  todo_.clear();
}

bool Line::done() const {
  if (!running_.isEmpty())
    return false;
  return choosing_ ? programmed.size() >= count_ || retired_.size() == qsizetype(benches_.size()) : todo_.empty();
}

void Line::killOn(const QString& bench, int run) {
  killBench_ = bench;
  killRun_ = run;
}

bool Line::work(std::chrono::milliseconds timeout) {
  startIdleBenches();
  // Starts every bench it can, then waits on progressed until done() or the timeout. Each finished
  // run refills idle benches itself.
  return waitUntil(this, &Line::progressed, [this] { return done(); }, timeout);
}

void Line::startIdleBenches() {
  for (auto& bench : benches_)
    if (!running_.contains(bench.get()))
      next(*bench);
}

void Line::next(Bench& bench) {
  // A retired or busy bench gets nothing, and neither does any bench once the work is used up.
  if (retired_.contains(bench.name) || running_.contains(&bench) || (choosing_ ? programmed.size() >= count_ : todo_.empty()))
    return;
  int number = 0;  // choosing: the store's choice, known once the program names it
  if (!choosing_) {
    number = todo_.front();
    todo_.pop_front();
  }
  auto* process = new QProcess(this);
  process->setWorkingDirectory(bench.folder);
  process->setProcessEnvironment(bench.environment);
  running_.insert(&bench);
  // A program that neither ends nor is killed by the test would hold the line up for good: it fails, with what it
  // said, instead.
  QTimer::singleShot(RunLimit, process, [this, process, &bench, number] {
    failures.append(QStringLiteral("%1 record %2: still running after %3 s: %4")
                        .arg(bench.name)
                        .arg(number)
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(RunLimit).count())
                        .arg(QString::fromLocal8Bit(process->readAllStandardError())));
    // Marked as abandoned so that the finished handler retires the bench and does not queue its
    // record again.
    abandoned_.insert(process);
    process->kill();
  });
  // Runs are counted per bench from 1, the same count killOn's run refers to.
  const int run = ++runs_[bench.name];
  if (bench.name == killBench_ && run == killRun_) {
    const auto head = hex("FD16");
    QObject::connect(bench.unit.get(), &sim::SerialServer::requestHandled, process, [this, process, head, number](const QByteArray& r) {
      // Kills the chosen run at the first handled request that starts with these bytes, at most
      // once per line, because killedRecord stays set afterwards.
      if (r.startsWith(head) && killedRecord == 0) {
        killedRecord = number != 0 ? number : -1;  // -1: the store's choice, read from what the program said
        process->kill();
      }
    });
  }
  // number is captured mutable so that choosing mode can overwrite it with the record the store
  // claimed.
  QObject::connect(process, &QProcess::finished, this, [this, process, &bench, number = number](int code, QProcess::ExitStatus status) mutable {
    running_.remove(&bench);
    const QString err = QString::fromLocal8Bit(process->readAllStandardError());
    // deleteLater lets the output still be read below.
    process->deleteLater();
    if (choosing_) {
      // The record the store chose, from the program's "claim" event.
      bool noneFree = false;
      // Every JSON line is scanned, so the last claim event wins.
      for (const QByteArray& line : process->readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("event")).toString() == QStringLiteral("claim"))
          number = o.value(QStringLiteral("record")).toInt();
        if (o.value(QStringLiteral("claim")).toString() == QStringLiteral("none_free"))
          noneFree = true;
      }
      // A killed run in choosing mode learns its record number only here.
      if (killedRecord == -1 && status != QProcess::NormalExit)
        killedRecord = number;
      if (status == QProcess::NormalExit && code == 5 && noneFree) {
        // Records still in progress elsewhere (a killed bench's, until its lease runs out): ask again shortly.
        QTimer::singleShot(500, this, [this, &bench] {
          next(bench);
          Q_EMIT progressed();
        });
        Q_EMIT progressed();
        return;
      }
    }
    // An abandoned run is also an abnormal exit, so it is checked first: the bench is retired and
    // its record is not queued again.
    if (abandoned_.remove(process)) {
      retired_.insert(bench.name);
    } else if (status != QProcess::NormalExit) {  // the killed bench: its record comes back to the queue, the bench is gone
      retired_.insert(bench.name);
      if (!choosing_)
        todo_.push_back(number);
    } else if (code == 0) {
      programmed.append(number);
    } else if (code == 5 && err.contains(QStringLiteral("is being programmed"))) {
      ++taken;
      todo_.push_back(number);
    } else {
      failures.append(QStringLiteral("%1 record %2: exit %3: %4").arg(bench.name).arg(number).arg(code).arg(err));
    }
    // Refills the idle benches, this one included.
    startIdleBenches();
    Q_EMIT progressed();
  });
  process->start(bench.cli, choosing_ ? bench.programNext(records_) : bench.program(records_, number));
}

}  // namespace strovane::test

#include "moc_bench_line.cpp"
