#pragma once

#include "cli_process.h"
#include "production/record_check.h"
#include "sim/serial_server.h"
#include "sim/trace_log.h"
#include "store/store_database.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace strovane::test {

// A record file of `count` masters of the simulator's unit type, each with a name, address and key of its own. A
// production line's files never share a record: files of another `series` have names and keys of their own.
QByteArray batchOf(int count, int series = 0);
// A healthy unit of the records' type whose five serial digits are `n` (below 1314: a KVB31, as batchOf()'s records).
sim::UnitConfig unitNumbered(int n);
// batchOf(count, series) written to units.csv in `folder`; its path.
QString writeRecords(const QString& folder, int count, int series = 0);
// Record `number` of a record file as the record editor checks it (defaults filled in).
production::RecordCheck recordOf(const QString& recordsPath, int number);
// The batch a record file is known by in the store: the SHA-256 of its bytes.
QString batchIdOf(const QString& recordsPath);
// Every result of the record file's batch, as the store holds them.
QList<TraceRow> resultsIn(const StoreLocation& location, const QString& recordsPath);

// A production bench: the command-line program (`cli`) with a simulated unit of its own, its own folders (log,
// output file, journal), its own name, and the store the test points it at (none: the bench's own SQLite file).
struct Bench {
  QString name;
  QString folder;
  QString cli;
  QProcessEnvironment environment;
  std::unique_ptr<sim::SerialServer> unit;
  sim::TraceLog trace;

  // `unit`: the simulated unit on the bench's port (its serial numbers: a unit of its own).
  Bench(const QString& benchName, const QString& cliProgram, const QString& parent, const QString& store,
        const QString& dataFolder = {}, const sim::UnitConfig& unit = {});
  QStringList program(const QString& records, int number) const;
  QStringList programNext(const QString& records) const;  // the next record the store has free, with --json
  CliResult run(const QStringList& arguments, const std::function<void(QProcess&)>& started = {}) const;
  // The program started, to be finished with finishCli() once the test has done what it does meanwhile.
  std::unique_ptr<QProcess> start(const QStringList& arguments) const;
  int outputLines() const;    // lines of the bench's instance_serial.csv
  bool heardNothing() const;  // the unit was sent nothing
  qint64 heardBytes() const;  // how much the unit's trace holds: what it was sent, and answered
  // The unit's memory holds the record's Instance or its key: what must be in one unit alone.
  bool holdsIdentityOf(const production::RecordCheck& record) const;
};

// Benches taking records from one queue until none is left, each running `strovane program` for the next one. A
// record another bench holds goes to the back of the queue (it may come free when a lease runs out).
class Line : public QObject {
  Q_OBJECT
 public:
  Line(std::vector<std::unique_ptr<Bench>>& benches, QString records, int count);
  // The run of `bench` that is its `run`-th is killed once its unit has taken a display code block.
  void killOn(const QString& bench, int run);
  // No queue: each bench runs `strovane program --next` for as long as the store has records free, and the store
  // chooses. A bench told none is free while records are still in progress elsewhere asks again a little later.
  void chooseThemselves();
  bool work(std::chrono::milliseconds timeout);

  QList<int> programmed;
  QStringList failures;
  int killedRecord = 0;
  int taken = 0;

 Q_SIGNALS:
  void progressed();

 private:
  void startIdleBenches();
  void next(Bench& bench);
  bool done() const;

  std::vector<std::unique_ptr<Bench>>& benches_;
  QString records_;
  int count_ = 0;
  std::deque<int> todo_;
  QSet<Bench*> running_;
  QSet<QString> retired_;
  QSet<QProcess*> abandoned_;  // killed for running too long
  static constexpr std::chrono::seconds RunLimit{60};
  QHash<QString, int> runs_;
  QString killBench_;
  int killRun_ = 0;
  bool choosing_ = false;
};

}  // namespace strovane::test
