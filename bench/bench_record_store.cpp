// What the record store adds to a production run: a claim, the claim confirmed before the unit is written, and a
// completion per record, as a bench makes them, with 1, 4 and 16 benches at once (each a thread with a connection of
// its own, as each bench has), on a private PostgreSQL server on loopback and on one SQLite file; and the bench's
// journal, which holds each result (appended and synced to disk) before the store is asked, marks it written after,
// and is compacted (as each refresh does).
//
//   pg_ms, sqlite_ms   median time of one record's claim, confirmation and completion, one bench alone
//   pg_ms_16, ...      the same with 4 and 16 benches working at once
//   pg_records_per_s   records claimed and completed a second with 16 benches
//   journal_ms         median time of one result's journal append (with fsync), mark and compaction
//   ratio              pg_ms + journal_ms against a 3-second production run (ceiling 0.01: under 1 %)

#include "bench_figures.h"
#include "own_home.h"
#include "private_postgres.h"
#include "store/result_journal.h"
#include "store/store_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace strovane;
using bench::die;
using bench::median;
using namespace std::chrono_literals;

namespace {

constexpr double RunMs = 3000;  // a production run of one unit

struct Figures {
  double medianMs = 0;
  double recordsPerSecond = 0;
  double journalMs = 0;
};

// `benches` threads take records 1..count of a fresh batch in turn, each claiming and completing its record.
Figures measure(const StoreLocation& location, int benches, int count, const QString& journalFolder) {
  const QString batch = QUuid::createUuid().toString(QUuid::Id128);
  {
    StoreDatabase setup(location, {QStringLiteral("bench-setup"), 60s});
    if (const auto problem = setup.open())
      die(qPrintable(*problem));
    if (setup.registerBatch(batch, QStringLiteral("units.csv"), count))
      die("cannot register the batch");
  }
  std::atomic<int> next{1};
  std::atomic<bool> failed{false};
  std::vector<QList<double>> times(static_cast<size_t>(benches));
  std::vector<QList<double>> journalTimes(static_cast<size_t>(benches));
  std::vector<std::thread> threads;
  QElapsedTimer wall;
  wall.start();
  for (int b = 0; b < benches; ++b)
    threads.emplace_back([&, b] {
      const QString name = QStringLiteral("bench-%1").arg(b + 1);
      StoreDatabase db(location, {name, 60s});
      ResultJournal journal(QDir(journalFolder).filePath(batch + name + QStringLiteral(".jsonl")));
      if (db.open()) {
        failed = true;
        return;
      }
      for (int number = next++; number <= count; number = next++) {
        QElapsedTimer one;
        one.start();
        const Claim claim = db.claim(batch, {number, QStringLiteral("Unit %1").arg(number), QStringLiteral("Unit"), false});
        if (claim.outcome != Claim::Outcome::Claimed || db.confirmWriting(claim.token) != ClaimCheck::Held) {
          failed = true;
          return;
        }
        RunRecord record;
        record.token = claim.token;
        record.batch = batch;
        record.number = number;
        record.bench = name;
        record.result = RunRecord::Result::Programmed;
        record.finishedMs = QDateTime::currentMSecsSinceEpoch();
        record.humanSerial = QStringLiteral("KVB3101234_R501(1)");
        record.text = QStringLiteral("PROGRAMMING COMPLETE");
        QElapsedTimer kept;
        kept.start();
        const bool journaled = !journal.append(location.identity(), record);
        double journalNs = double(kept.nsecsElapsed());
        if (!journaled || db.write(record)) {
          failed = true;
          return;
        }
        kept.start();
        if (journal.markWritten(record.token) || journal.compact()) {
          failed = true;
          return;
        }
        journalNs += double(kept.nsecsElapsed());
        times[size_t(b)].append(double(one.nsecsElapsed() - qint64(journalNs)) / 1e6);
        journalTimes[size_t(b)].append(journalNs / 1e6);
      }
    });
  for (std::thread& t : threads)
    t.join();
  const double seconds = double(wall.nsecsElapsed()) / 1e9;
  if (failed)
    die("a claim or a completion failed");
  QList<double> all;
  for (const QList<double>& bench : times)
    all += bench;
  QList<double> journal;
  for (const QList<double>& bench : journalTimes)
    journal += bench;
  return {median(all), count / seconds, median(journal)};
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::enterOwnHome();
  QCoreApplication app(argc, argv);
  test::PrivatePostgres postgres;
  if (!postgres.start())
    die(qPrintable(postgres.problem()));
  QTemporaryDir folder;
  StoreLocation sqlite;
  sqlite.sqlitePath = folder.filePath(QStringLiteral("records.sqlite"));

  QMap<QString, Figures> figures;
  for (const int benches : {1, 4, 16}) {
    const int count = 200 * (benches == 1 ? 1 : benches == 4 ? 2 : 4);
    figures[QStringLiteral("pg%1").arg(benches)] = measure(postgres.location(), benches, count, folder.path());
    figures[QStringLiteral("sqlite%1").arg(benches)] = measure(sqlite, benches, count, folder.path());
    std::printf("%2d benches: PostgreSQL %.2f ms a record (%.0f records/s), SQLite %.2f ms a record (%.0f records/s)\n",
                benches, figures[QStringLiteral("pg%1").arg(benches)].medianMs,
                figures[QStringLiteral("pg%1").arg(benches)].recordsPerSecond,
                figures[QStringLiteral("sqlite%1").arg(benches)].medianMs,
                figures[QStringLiteral("sqlite%1").arg(benches)].recordsPerSecond);
  }
  const double pgMs = figures[QStringLiteral("pg1")].medianMs;
  const double journalMs = figures[QStringLiteral("pg1")].journalMs;
  std::printf("RESULT record_store pg_ms=%.2f journal_ms=%.2f sqlite_ms=%.2f pg_records_per_s=%.0f ratio=%.5f "
              "pg_ms_4=%.2f pg_ms_16=%.2f sqlite_ms_4=%.2f sqlite_ms_16=%.2f sqlite_records_per_s=%.0f\n",
              pgMs, journalMs, figures[QStringLiteral("sqlite1")].medianMs, figures[QStringLiteral("pg16")].recordsPerSecond,
              (pgMs + journalMs) / RunMs, figures[QStringLiteral("pg4")].medianMs, figures[QStringLiteral("pg16")].medianMs,
              figures[QStringLiteral("sqlite4")].medianMs, figures[QStringLiteral("sqlite16")].medianMs,
              figures[QStringLiteral("sqlite16")].recordsPerSecond);
  return 0;
}
