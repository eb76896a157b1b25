#pragma once

#include <QString>

#include <optional>

class QSqlDatabase;

namespace strovane {

// The SQL the two kinds of store speak differently.
enum class SqlDialect { SQLite, PostgreSQL };

// The record store's tables, created and brought up to date in one place. Each version is a migration from the one
// before; the version reached is kept in schema_version. Several benches opening a store at once migrate it once: the
// migration runs in a transaction that holds the store's write lock.
//
//   1  batches, records (the state of each record: free, in progress on a bench, programmed), results (every run's
//      result, once)
//   2  benches (each bench's last sign of life), the change counter and each record's change number, so that a bench
//      reads only what changed since it last looked
//   3  the records of a batch by their state, so that a refresh finds those in progress without reading the others
//   4  a claim's stage ('writing' once its bench has begun writing the unit) and when it began, a person's resolution
//      of a record whose writing ended unknown, and results kept as conflicts (their claim was no longer the record's)
//   5  the step where each run stopped, and the results of a batch by time, by bench, by failure (step and text) and
//      by record run by run, so that the line's figures (LineReport) read a day's results, a bench's last one, the
//      failures or each record's first run from an index
//   6  on each record, its first run that was not a rework (programmed or failed, and when) and whether such a run
//      programmed it, taken from the results it has, so that the yields count a batch's records from an index instead
//      of every result
//   7  each record's identity (its Instance and its key's hash) for every record of every file registered, so that
//      a record is known across files; the unit bound to a record from its first identity write (serial numbers,
//      bench, time), where a partly written run stopped, and the unit a late result named after a person freed it;
//      the state a claimed record goes back to; the records by their change, their state and their claim across
//      batches
//   8  the bench of each record's first run, so that the line's first-pass yield per bench counts records from an
//      index; a batch's target (units an hour, or the time it is due by), who set it and when
//   9  each station's slots (a bench's serial ports) as their tiles show them, and since when
namespace store_schema {

inline constexpr int Latest = 9;

// The version the store's tables are at; 0 for an empty database.
std::optional<int> version(QSqlDatabase& db, QString* problem = nullptr);
// Brings the tables to `target` (Latest unless a test asks for an older layout). A store newer than this program
// knows is refused, and left as it is.
std::optional<QString> migrate(QSqlDatabase& db, SqlDialect dialect, int target = Latest);
// For a reader, which changes nothing: a problem unless the tables are at this program's version.
std::optional<QString> checkVersion(QSqlDatabase& db);

// The database's clock, in milliseconds since the epoch, as an SQL expression: every bench compares leases with the
// same clock.
QString nowMs(SqlDialect dialect);

}  // namespace store_schema
}  // namespace strovane
