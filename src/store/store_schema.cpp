/*
 * Creates the record store's tables and brings them up to date through numbered migrations, and
 * tells a reader whether the tables are at this program's version. migrate opens a transaction
 * that holds the store's write lock and makes sure schema_version exists. It then reads the
 * version through version(), runs every migration step from there up to the target, rewrites the
 * single version row and commits; any failing statement rolls the whole migration back.
 * checkVersion only reads, through version(), and turns a missing or differing version into a
 * message, while nowMs gives each dialect's SQL for the database clock in milliseconds.
 */
#include "store/store_schema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace strovane::store_schema {

namespace {

// Each migration's statements, in order; the same for both dialects.
const QList<QStringList>& migrations() {
  // One inner list per version: index 0 holds version 1's statements and index n holds version
  // n+1's, nine in all, as Latest counts. A store records only the version it reached, so a step
  // already run there is never run again, and a change to an earlier step reaches only new stores.
  // Statements within a step run in order, and later ones may read what earlier ones filled in:
  // version 6's second UPDATE reads the first_run_ms its first UPDATE set, and version 8's
  // backfill reads that column too, taking a programmed result first on a tie, then the bench name
  // first in order.
  static const QList<QStringList> steps = {
      {
          QStringLiteral("CREATE TABLE batches (sha256 TEXT PRIMARY KEY, file_name TEXT NOT NULL, record_count INTEGER "
                         "NOT NULL, registered_ms BIGINT NOT NULL, registered_by TEXT NOT NULL)"),
          QStringLiteral(
              "CREATE TABLE records (batch TEXT NOT NULL, number INTEGER NOT NULL, instance TEXT NOT NULL DEFAULT '', "
              "fields TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'free', claim_token TEXT, holder TEXT, "
              "claimed_ms BIGINT, lease_until_ms BIGINT, programmed_by TEXT, programmed_ms BIGINT, relay_serial TEXT, "
              "display_serial TEXT, human_serial TEXT, relay_version TEXT, display_version TEXT, log_line TEXT, "
              "reworks INTEGER NOT NULL DEFAULT 0, last_failure TEXT, failure_bench TEXT, failure_ms BIGINT, "
              "PRIMARY KEY (batch, number))"),
          QStringLiteral(
              "CREATE TABLE results (token TEXT PRIMARY KEY, batch TEXT NOT NULL, number INTEGER NOT NULL, bench TEXT NOT "
              "NULL, result TEXT NOT NULL, rework INTEGER NOT NULL, finished_ms BIGINT NOT NULL, stored_ms BIGINT NOT "
              "NULL, relay_serial TEXT, display_serial TEXT, human_serial TEXT, relay_version TEXT, display_version "
              "TEXT, text TEXT, log_line TEXT)"),
      },
      {
          QStringLiteral("CREATE TABLE benches (name TEXT PRIMARY KEY, last_seen_ms BIGINT NOT NULL)"),
          QStringLiteral("CREATE TABLE change_counter (id INTEGER PRIMARY KEY, value BIGINT NOT NULL)"),
          QStringLiteral("INSERT INTO change_counter (id, value) VALUES (1, 0)"),
          QStringLiteral("ALTER TABLE records ADD COLUMN change BIGINT NOT NULL DEFAULT 0"),
          QStringLiteral("CREATE INDEX records_by_change ON records (batch, change)"),
          QStringLiteral("CREATE INDEX results_by_record ON results (batch, number)"),
      },
      {
          QStringLiteral("CREATE INDEX records_by_status ON records (batch, status)"),
      },
      {
          QStringLiteral("ALTER TABLE records ADD COLUMN stage TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("ALTER TABLE records ADD COLUMN writing_ms BIGINT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN resolution TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN resolved_by TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN resolved_ms BIGINT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN resolve_reason TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN conflicts INTEGER NOT NULL DEFAULT 0"),
          QStringLiteral("ALTER TABLE results ADD COLUMN conflict INTEGER NOT NULL DEFAULT 0"),
      },
      {
          QStringLiteral("ALTER TABLE results ADD COLUMN step TEXT"),
          QStringLiteral("CREATE INDEX results_by_time ON results (batch, finished_ms, stored_ms)"),
          QStringLiteral("CREATE INDEX results_by_bench ON results (batch, bench, finished_ms, stored_ms)"),
          QStringLiteral("CREATE INDEX results_by_failure ON results (batch, result, conflict, step, text)"),
          QStringLiteral("CREATE INDEX results_by_run ON results (batch, rework, number, finished_ms, result)"),
      },
      {
          QStringLiteral("ALTER TABLE records ADD COLUMN first_run TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN first_run_ms BIGINT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN run_programmed INTEGER NOT NULL DEFAULT 0"),
          QStringLiteral("UPDATE records SET first_run_ms = (SELECT MIN(s.finished_ms) FROM results s WHERE s.batch = "
                         "records.batch AND s.number = records.number AND s.rework = 0 AND s.result IN ('programmed', "
                         "'failed')), run_programmed = CASE WHEN EXISTS (SELECT 1 FROM results s WHERE s.batch = "
                         "records.batch AND s.number = records.number AND s.rework = 0 AND s.result = 'programmed') THEN "
                         "1 ELSE 0 END"),
          QStringLiteral("UPDATE records SET first_run = CASE WHEN EXISTS (SELECT 1 FROM results s WHERE s.batch = "
                         "records.batch AND s.number = records.number AND s.rework = 0 AND s.result = 'programmed' AND "
                         "s.finished_ms = records.first_run_ms) THEN 'programmed' ELSE 'failed' END WHERE first_run_ms IS "
                         "NOT NULL"),
          QStringLiteral("CREATE INDEX records_by_first_run ON records (batch, first_run, run_programmed)"),
      },
      {
          // Each record's identity, for every record of every file registered; the records known before, by their
          // Instance (their keys were never kept).
          QStringLiteral("CREATE TABLE record_identities (batch TEXT NOT NULL, number INTEGER NOT NULL, instance TEXT "
                         "NOT NULL, key_hash TEXT, PRIMARY KEY (batch, number))"),
          QStringLiteral("CREATE INDEX identities_by_instance ON record_identities (instance, batch)"),
          QStringLiteral("CREATE INDEX identities_by_key ON record_identities (key_hash, batch)"),
          QStringLiteral("INSERT INTO record_identities (batch, number, instance) SELECT batch, number, instance FROM "
                         "records WHERE instance <> ''"),
          QStringLiteral("ALTER TABLE batches ADD COLUMN identities INTEGER NOT NULL DEFAULT 0"),
          // The state a claimed record goes back to should its claim end without a unit hearing its identity.
          QStringLiteral("ALTER TABLE records ADD COLUMN base_status TEXT"),
          QStringLiteral("UPDATE records SET base_status = CASE WHEN programmed_ms IS NOT NULL THEN 'programmed' ELSE "
                         "'free' END WHERE status = 'in_progress'"),
          // The unit bound to the record from its first identity write on.
          QStringLiteral("ALTER TABLE records ADD COLUMN unit_relay TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN unit_display TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN unit_bench TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN unit_ms BIGINT"),
          QStringLiteral("UPDATE records SET unit_bench = holder, unit_ms = writing_ms WHERE status = 'in_progress' AND "
                         "stage = 'writing'"),
          QStringLiteral("ALTER TABLE records ADD COLUMN stopped_step TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN prior_relay TEXT"),
          QStringLiteral("ALTER TABLE records ADD COLUMN prior_bench TEXT"),
          QStringLiteral("CREATE INDEX records_by_any_change ON records (change)"),
          QStringLiteral("CREATE INDEX records_by_any_status ON records (status)"),
          // A claim's renewals and its leave to write find its record by its token, however many records the store has.
          QStringLiteral("CREATE INDEX records_by_claim ON records (claim_token) WHERE claim_token IS NOT NULL"),
      },
      {
          // The bench of each record's first run that was not a rework, from the results it has (a programmed run
          // first at the same moment), so that the yields, the batch's and each bench's, count records from one index.
          QStringLiteral("ALTER TABLE records ADD COLUMN first_run_bench TEXT"),
          QStringLiteral("UPDATE records SET first_run_bench = (SELECT s.bench FROM results s WHERE s.batch = "
                         "records.batch AND s.number = records.number AND s.rework = 0 AND s.result IN ('programmed', "
                         "'failed') AND s.finished_ms = records.first_run_ms ORDER BY CASE WHEN s.result = 'programmed' "
                         "THEN 0 ELSE 1 END, s.bench LIMIT 1) WHERE first_run_ms IS NOT NULL"),
          QStringLiteral("CREATE INDEX records_by_first_bench ON records (batch, first_run_bench, first_run, run_programmed)"),
          // A batch's target: units an hour, or a time it is due by; who set it, and when.
          QStringLiteral("ALTER TABLE batches ADD COLUMN target_per_hour INTEGER"),
          QStringLiteral("ALTER TABLE batches ADD COLUMN target_due_ms BIGINT"),
          QStringLiteral("ALTER TABLE batches ADD COLUMN target_by TEXT"),
          QStringLiteral("ALTER TABLE batches ADD COLUMN target_ms BIGINT"),
      },
      {
          // What each slot of each station shows now, for the line page: a station writes its slots in place of those
          // its bench had, `position` in the station's order; `since_ms` is when the slot came to its state, record
          // and unit.
          QStringLiteral("CREATE TABLE station_slots (bench TEXT NOT NULL, port TEXT NOT NULL, position INTEGER NOT "
                         "NULL, state TEXT NOT NULL, "
                         "batch TEXT NOT NULL DEFAULT '', record INTEGER NOT NULL DEFAULT 0, instance TEXT NOT NULL "
                         "DEFAULT '', relay_serial TEXT NOT NULL DEFAULT '', step TEXT NOT NULL DEFAULT '', text TEXT "
                         "NOT NULL DEFAULT '', since_ms BIGINT NOT NULL, PRIMARY KEY (bench, port))"),
      },
  };
  // Built once, on the first call, and shared by every later migrate call.
  return steps;
}

// Executes one statement and returns nothing on success, or the driver's error text; callers test
// the optional for a problem, not for a result.
std::optional<QString> run(QSqlDatabase& db, const QString& sql) {
  QSqlQuery query(db);
  if (query.exec(sql))
    return std::nullopt;
  return query.lastError().text();
}

}  // namespace

// Both expressions are evaluated by the database server, not by this bench, so every bench reads
// the same clock; PostgreSQL's clock_timestamp() keeps moving during a transaction, unlike now().
// On SQLite, julianday('now') counts days and 2440587.5 is the Julian day of the Unix epoch: at
// the epoch the difference is 0, and a day later it is 1.0, which times 86400000 gives 86400000
// ms.
QString nowMs(SqlDialect dialect) {
  return dialect == SqlDialect::PostgreSQL ? QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)")
                                           : QStringLiteral("CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)");
}

// A database without a schema_version table counts as version 0. With the table but no row, MAX
// gives NULL, which toInt turns into 0 as well. A failing query, or one that returns no row, gives
// nothing, with the driver's error in `problem` when the caller passes one.
std::optional<int> version(QSqlDatabase& db, QString* problem) {
  if (!db.tables().contains(QStringLiteral("schema_version")))
    return 0;
  QSqlQuery query(db);
  if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next()) {
    if (problem)
      *problem = query.lastError().text();
    return std::nullopt;
  }
  return query.value(0).toInt();
}

// Returns nothing only when the tables are exactly at Latest: a store at 0 has not been created
// yet, and a store older or newer than Latest gets the same version message.
std::optional<QString> checkVersion(QSqlDatabase& db) {
  QString problem;
  const std::optional<int> current = version(db, &problem);
  if (!current)
    return problem;
  if (*current == 0)
    return QStringLiteral("the store has no tables yet: a bench makes them when it first opens a record file");
  if (*current != Latest)
    return QStringLiteral("the store's tables are at version %1, and this program reads version %2: run the same "
                          "version of the program as the benches")
        .arg(*current)
        .arg(Latest);
  return std::nullopt;
}

// Every step from the store's version up to `target` runs inside one transaction, so a failing
// statement leaves the store at its former version, since both SQLite and PostgreSQL roll back
// table changes with the transaction. Example: a store at 6 with target 9 runs steps 6, 7 and 8,
// which are versions 7, 8 and 9, then records 9. A target at or below the current version runs
// nothing and leaves the version row as it is.
std::optional<QString> migrate(QSqlDatabase& db, SqlDialect dialect, int target) {
  // The store's write lock for the whole migration: a second bench waits, then finds the tables up to date.
  if (const auto problem = run(db, dialect == SqlDialect::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
    return problem;
  // Ends the transaction before handing back the first problem; the rollback's own error is
  // dropped so that the caller sees the cause.
  auto fail = [&](const QString& problem) -> std::optional<QString> {
    run(db, QStringLiteral("ROLLBACK"));
    return problem;
  };
  // BEGIN alone takes no lock on PostgreSQL, so each migration also takes a transaction-scoped
  // advisory lock on one fixed key. A second bench blocks here until the first commits or rolls
  // back, which releases the lock, and then reads the version the first one wrote. On SQLite,
  // BEGIN IMMEDIATE has already taken the write lock.
  if (dialect == SqlDialect::PostgreSQL) {
    if (const auto problem = run(db, QStringLiteral("SELECT pg_advisory_xact_lock(7263101)")))
      return fail(*problem);
  }
  // Created inside the transaction before the version is read, so a fresh database reads as an
  // empty table (version 0) and the version row can be written at the end.
  if (const auto problem = run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
    return fail(*problem);
  QString problem;
  const std::optional<int> current = version(db, &problem);
  if (!current)
    return fail(problem);
  // A store newer than Latest is left untouched: the rollback undoes this transaction, whose table
  // creation above did nothing there anyway because the table already existed.
  if (*current > Latest)
    return fail(QStringLiteral("the store's tables are at version %1, newer than this program knows (%2): update the "
                               "program on this bench")
                    .arg(*current)
                    .arg(Latest));
  // `step` is both the version the store is at before the step and that step's index in
  // migrations(); a failure names the version the step was moving to, step + 1.
  for (int step = *current; step < target; ++step) {
    for (const QString& statement : migrations()[step])
      if (const auto failed = run(db, statement))
        return fail(QStringLiteral("migrating to version %1: %2").arg(step + 1).arg(*failed));
  }
  // The table keeps a single row: the old one is deleted before the new version goes in.
  if (target > *current) {
    if (const auto failed = run(db, QStringLiteral("DELETE FROM schema_version")))
      return fail(*failed);
    if (const auto failed = run(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(target)))
      return fail(*failed);
  }
  // Nothing is kept until the commit succeeds; a failed commit is rolled back as well.
  if (const auto failed = run(db, QStringLiteral("COMMIT")))
    return fail(*failed);
  return std::nullopt;
}

}  // namespace strovane::store_schema
