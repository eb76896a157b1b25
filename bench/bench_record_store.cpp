// What the record store adds to a production run: a claim (with the check that no record of the same identity, in
// any file, is in progress or programmed), the leave to write the unit (the same check against the unit), and a
// completion per record, as a bench makes them, with 1, 4 and 16 benches at once (each a thread with a connection of
// its own, as each bench has), on a private PostgreSQL server on loopback and on one SQLite file; and the bench's
// journal, which holds each result (appended and synced to disk) before the store is asked, marks it written after,
// and is compacted (as each refresh does). Then the same for one bench once the store holds a history: 100,000
// records in 50 files, programmed, their identities registered.
//
//   pg_ms, sqlite_ms           median time of one record's claim, leave to write and completion, one bench alone
//   pg_ms_16, ...              the same with 4 and 16 benches working at once
//   pg_records_per_s           records claimed and completed a second with 16 benches
//   journal_ms                 median time of one result's journal append (with fsync), mark and compaction
//   ratio                      pg_ms + journal_ms against a 3-second production run (ceiling 0.01: under 1 %)
//   pg_ms_history, sqlite_...  pg_ms and sqlite_ms with the history in the store
//   pg_claim_ms_history, ...   of which the claim alone
//   pg_register_ms, ...        registering the identities of a new file of 2,000 records
//   pg_refresh_ms, ...         a bench's first refresh of a re-saved copy of one of the 50 files (each record shows
//                              the state of the one it is the same as)
//   ratio_history              pg_ms_history + journal_ms against the 3-second run (ceiling 0.01)

#include "bench_figures.h"
#include "direct_sql.h"
#include "own_home.h"
#include "private_postgres.h"
#include "store/record_identity.h"
#include "store/result_journal.h"
#include "store/store_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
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
constexpr int HistoryFiles = 50;
constexpr int HistoryRecords = 2000;  // a file

struct Figures {
  double medianMs = 0;
  double claimMs = 0;
  double recordsPerSecond = 0;
  double journalMs = 0;
};

// Record `number` of `batch` as a bench asks for it: a name and a key of its own.
ClaimRequest requestFor(const QString& batch, int number) {
  const QString instance = batch.left(8) + QStringLiteral(" %1").arg(number);
  return {number, instance, QStringLiteral("Unit"), false, keyHashOf(batch + QString::number(number))};
}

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
  std::vector<QList<double>> claimTimes(static_cast<size_t>(benches));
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
        const Claim claim = db.claim(batch, requestFor(batch, number));
        const double claimNs = double(one.nsecsElapsed());
        const UnitSerials unit{QStringLiteral("7D1%1").arg(number, 5, 10, QLatin1Char('0')),
                               QStringLiteral("7D2%1").arg(number, 5, 10, QLatin1Char('0'))};
        if (claim.outcome != Claim::Outcome::Claimed || db.confirmWriting(claim.token, unit).check != ClaimCheck::Held) {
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
        record.relaySerial = unit.relay;
        record.displaySerial = unit.display;
        record.humanSerial = QStringLiteral("KVB3101234_R501(1)");
        record.text = QStringLiteral("PROGRAMMING COMPLETE");
        record.identitySent = true;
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
        claimTimes[size_t(b)].append(claimNs / 1e6);
        journalTimes[size_t(b)].append(journalNs / 1e6);
      }
    });
  for (std::thread& t : threads)
    t.join();
  const double seconds = double(wall.nsecsElapsed()) / 1e9;
  if (failed)
    die("a claim or a completion failed");
  QList<double> all;
  QList<double> claims;
  QList<double> journal;
  for (int b = 0; b < benches; ++b) {
    all += times[size_t(b)];
    claims += claimTimes[size_t(b)];
    journal += journalTimes[size_t(b)];
  }
  return {median(all), median(claims), count / seconds, median(journal)};
}

// The store as a year of production leaves it: HistoryFiles files of HistoryRecords records, every one programmed,
// their identities registered; written straight into the tables (as so many claims would take minutes). The batches'
// ids, in order.
QStringList fillHistory(const StoreLocation& location) {
  {
    StoreDatabase setup(location, {QStringLiteral("bench-setup"), 60s});
    if (const auto problem = setup.open())
      die(qPrintable(*problem));
  }
  QString problem;
  const QString name = QStringLiteral("history");
  QSqlDatabase db = test::openDirect(location, name, &problem);
  if (!db.isOpen())
    die(qPrintable(problem));
  QStringList batches;
  qint64 change = 0;
  {
    QSqlQuery q(db);
    const auto run = [&](const QString& sql, const QVariantList& values = {}) {
      const bool ok = values.isEmpty() ? q.exec(sql) : (q.prepare(sql) && [&] {
        for (const QVariant& v : values)
          q.addBindValue(v);
        return q.exec();
      }());
      if (!ok)
        die(qPrintable(q.lastError().text()));
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    run(QStringLiteral("BEGIN"));
    constexpr int Rows = 200;  // rows a statement
    for (int file = 0; file < HistoryFiles; ++file) {
      const QString batch = QUuid::createUuid().toString(QUuid::Id128);
      batches.append(batch);
      run(QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, registered_by, identities) "
                         "VALUES (?, ?, ?, ?, 'bench-1', ?)"),
          {batch, QStringLiteral("units-%1.csv").arg(file + 1), HistoryRecords, now, HistoryRecords});
      for (int from = 1; from <= HistoryRecords; from += Rows) {
        QStringList records;
        QStringList identities;
        QVariantList recordValues;
        QVariantList identityValues;
        for (int number = from; number < from + Rows && number <= HistoryRecords; ++number) {
          const ClaimRequest r = requestFor(batch, number);
          const QString relay = QStringLiteral("7D1%1").arg(number, 5, 10, QLatin1Char('0'));
          const QString display = QStringLiteral("7D2") + relay.mid(3);
          records.append(QStringLiteral("(?, ?, ?, 'programmed', 'bench-1', ?, ?, ?, ?, ?, ?, ?)"));
          recordValues << batch << number << r.instance << now << relay << display << QStringLiteral("KVB3101234_R501(1)")
                       << relay << display << ++change;
          identities.append(QStringLiteral("(?, ?, ?, ?)"));
          identityValues << batch << number << r.instance << r.keyHash;
        }
        run(QStringLiteral("INSERT INTO records (batch, number, instance, status, programmed_by, programmed_ms, "
                           "relay_serial, display_serial, human_serial, unit_relay, unit_display, change) VALUES ") +
                records.join(QLatin1Char(',')),
            recordValues);
        run(QStringLiteral("INSERT INTO record_identities (batch, number, instance, key_hash) VALUES ") +
                identities.join(QLatin1Char(',')),
            identityValues);
      }
    }
    run(QStringLiteral("UPDATE change_counter SET value = %1 WHERE id = 1").arg(change));
    run(QStringLiteral("COMMIT"));
    if (location.kind == StoreLocation::Kind::PostgreSQL)
      run(QStringLiteral("VACUUM ANALYZE"));  // as the server's autovacuum soon does
    else
      run(QStringLiteral("ANALYZE"));
  }
  db.close();
  db = {};
  QSqlDatabase::removeDatabase(name);
  return batches;
}

struct HistoryFigures {
  Figures run;
  double registerMs = 0;
  double refreshMs = 0;
};

HistoryFigures withHistory(const StoreLocation& location, const QString& journalFolder) {
  const QStringList batches = fillHistory(location);
  HistoryFigures figures;
  figures.run = measure(location, 1, 200, journalFolder);
  StoreDatabase db(location, {QStringLiteral("bench-1"), 60s});
  if (const auto problem = db.open())
    die(qPrintable(*problem));
  // A new file's identities.
  const QString fresh = QUuid::createUuid().toString(QUuid::Id128);
  QList<RecordIdentity> identities;
  for (int number = 1; number <= HistoryRecords; ++number) {
    const ClaimRequest r = requestFor(fresh, number);
    identities.append({number, r.instance, r.keyHash});
  }
  QElapsedTimer timer;
  timer.start();
  int registered = 0;
  if (db.registerBatch(fresh, QStringLiteral("new.csv"), HistoryRecords) ||
      db.registerIdentities(fresh, identities, registered, HistoryRecords))
    die("cannot register a new file's identities");
  figures.registerMs = double(timer.nsecsElapsed()) / 1e6;
  // One of the history's files, re-saved: the same records, another batch.
  const QString resaved = QUuid::createUuid().toString(QUuid::Id128);
  identities.clear();
  for (int number = 1; number <= HistoryRecords; ++number) {
    const ClaimRequest r = requestFor(batches.at(7), number);
    identities.append({number, r.instance, r.keyHash});
  }
  registered = 0;
  if (db.registerBatch(resaved, QStringLiteral("units-8-resaved.csv"), HistoryRecords) ||
      db.registerIdentities(resaved, identities, registered, HistoryRecords))
    die("cannot register the re-saved file");
  QString problem;
  timer.start();
  const auto changes = db.changesSince(resaved, 0, &problem);
  figures.refreshMs = double(timer.nsecsElapsed()) / 1e6;
  if (!changes || changes->sameIdentity.size() != HistoryRecords)
    die(qPrintable(QStringLiteral("the re-saved file shows %1 of its %2 records' states %3")
                       .arg(changes ? changes->sameIdentity.size() : 0)
                       .arg(HistoryRecords)
                       .arg(problem)));
  return figures;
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
  const HistoryFigures pgHistory = withHistory(postgres.location(), folder.path());
  const HistoryFigures sqliteHistory = withHistory(sqlite, folder.path());
  std::printf("with %d records in %d files: PostgreSQL %.2f ms a record (claim %.2f), SQLite %.2f ms (claim %.2f)\n",
              HistoryFiles * HistoryRecords, HistoryFiles, pgHistory.run.medianMs, pgHistory.run.claimMs,
              sqliteHistory.run.medianMs, sqliteHistory.run.claimMs);
  const double pgMs = figures[QStringLiteral("pg1")].medianMs;
  const double journalMs = figures[QStringLiteral("pg1")].journalMs;
  std::printf("RESULT record_store pg_ms=%.2f journal_ms=%.2f sqlite_ms=%.2f pg_records_per_s=%.0f ratio=%.5f "
              "pg_ms_4=%.2f pg_ms_16=%.2f sqlite_ms_4=%.2f sqlite_ms_16=%.2f sqlite_records_per_s=%.0f "
              "pg_ms_history=%.2f sqlite_ms_history=%.2f pg_claim_ms_history=%.2f sqlite_claim_ms_history=%.2f "
              "pg_register_ms=%.1f sqlite_register_ms=%.1f pg_refresh_ms=%.1f sqlite_refresh_ms=%.1f "
              "ratio_history=%.5f\n",
              pgMs, journalMs, figures[QStringLiteral("sqlite1")].medianMs, figures[QStringLiteral("pg16")].recordsPerSecond,
              (pgMs + journalMs) / RunMs, figures[QStringLiteral("pg4")].medianMs, figures[QStringLiteral("pg16")].medianMs,
              figures[QStringLiteral("sqlite4")].medianMs, figures[QStringLiteral("sqlite16")].medianMs,
              figures[QStringLiteral("sqlite16")].recordsPerSecond, pgHistory.run.medianMs, sqliteHistory.run.medianMs,
              pgHistory.run.claimMs, sqliteHistory.run.claimMs, pgHistory.registerMs, sqliteHistory.registerMs,
              pgHistory.refreshMs, sqliteHistory.refreshMs, (pgHistory.run.medianMs + journalMs) / RunMs);
  return 0;
}
