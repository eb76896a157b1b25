#pragma once

#include "store/line_report.h"
#include "store/store_location.h"
#include "store/store_schema.h"
#include "store/stored_record.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <mutex>
#include <optional>

class QSqlDatabase;
class QSqlQuery;

namespace strovane {

// Who this bench is to the store, and how long its claims last without a sign of life.
struct StoreOptions {
  QString bench;
  std::chrono::milliseconds lease{60000};
};

// A row of the traceability table: one run's result (or, for a record never programmed, the record alone).
struct TraceRow {
  int number = 0;
  QString instance;
  // "programmed", "rework", "failed"; "resolved programmed", "resolved free" (a person's word, the reason in text);
  // empty: never run
  QString result;
  QString bench;
  qint64 finishedMs = 0;
  QString relaySerial;
  QString displaySerial;
  QString humanSerial;
  QString relayVersion;
  QString displayVersion;
  QString text;
  bool conflict = false;  // its claim was no longer the record's: a second unit may hold the record
  QString step;           // where the run stopped ("complete" when it completed); empty for a resolution
};

// The record store's SQL, run on one connection in the calling thread (the store's worker thread, or a test). Every
// change is one short transaction: a claim turns a record from free to in progress (with its lease) or says who has
// it; a result is written once under its claim's token however often it is offered, so that a result written again
// from the journal changes nothing. A result changes its record only while its claim is the record's; otherwise it is
// kept as a conflict. Every time is the store's clock. No call waits longer than its bounds for the server.
class StoreDatabase {
 public:
  static constexpr std::chrono::seconds ConnectTimeout{3};
  static constexpr std::chrono::milliseconds StatementTimeout{4000};
  // PostgreSQL: a statement waits for a lock this long at most; a session idle inside a transaction this long is
  // ended by the server. A transaction's statements follow each other at once: only a bench that stopped idles.
  static constexpr std::chrono::milliseconds LockTimeout{3000};
  static constexpr std::chrono::milliseconds IdleInTransactionTimeout{2000};
  // Benches heard from within this long count as working on the store.
  static constexpr std::chrono::milliseconds BenchesWithin{120000};

  StoreDatabase(StoreLocation location, StoreOptions options);
  ~StoreDatabase();
  StoreDatabase(const StoreDatabase&) = delete;
  StoreDatabase& operator=(const StoreDatabase&) = delete;

  // The settings every connection of a bench begins with.
  static QStringList sessionSettings(SqlDialect dialect);

  // Connects (creating the SQLite file and its folder when they are not there) and brings the tables up to date.
  std::optional<QString> open(int schemaTarget = store_schema::Latest);
  bool isOpen() const;
  void close();
  const StoreLocation& location() const { return location_; }
  const StoreOptions& options() const { return options_; }

  // A record file opened on a bench: known from then on by the SHA-256 of its bytes.
  std::optional<QString> registerBatch(const QString& batch, const QString& fileName, int recordCount);
  Claim claim(const QString& batch, const ClaimRequest& request);
  Claim claimNext(const QString& batch, const NextClaimRequest& request);
  // A sign of life of the run that holds the claim: its lease starts again. Lost when the claim is not the record's
  // any more, or its lease ran out before the run began writing.
  ClaimCheck renew(const QString& token, QString* problem = nullptr);
  // The run is about to write the unit: Held when its claim is still the record's and live, and then the record never
  // goes back to free by itself (unknown, should no result come).
  ClaimCheck confirmWriting(const QString& token, QString* problem = nullptr);
  // A person's word on an unknown record; why not, when it is not unknown.
  std::optional<QString> resolve(const Resolution& resolution);
  // Cuts off a call waiting on the server, from any thread: it fails at once, and the connection is closed after.
  void abort();
  // A claimed run's result: the record programmed, free again with the failure kept, or released untouched. Written
  // once: the same token again changes nothing.
  // `conflict`, when given, says whether it was kept as a conflict.
  std::optional<QString> write(const RunRecord& record, bool* conflict = nullptr);

  struct Changes {
    QList<StoredRecord> records;
    qint64 seen = 0;  // the highest change number read; the next call asks for those after it
  };
  // The records of a batch that changed after `seen`, and every one in progress (whose lease may have run out).
  std::optional<Changes> changesSince(const QString& batch, qint64 seen, QString* problem);
  // This bench is alive; how many benches are.
  std::optional<int> heartbeat(QString* problem);
  // The results written for a batch, by record and time.
  std::optional<QList<TraceRow>> results(const QString& batch, QString* problem);
  // The line's figures now, by the store's clock, with today from `dayStartMs` (local midnight).
  std::optional<LineReport> lineReport(qint64 dayStartMs, QString* problem);

 private:
  std::optional<QString> exec(QSqlQuery& query, const QString& sql, const QVariantList& values = {});
  std::optional<QString> begin();
  // Inside the claim's transaction: true when the record was claimed (claim filled in), false when refused, nothing
  // when the store failed (claim unreachable, rolled back).
  std::optional<bool> tryClaim(const QString& batch, const ClaimRequest& request, qint64 change, Claim& claim);
  // BEGIN, then the next change number: the transaction of every change.
  std::optional<qint64> beginChange(QString* problem);
  Claim commitClaim(Claim& claim);
  Claim unreachable(Claim& claim, const QString& problem);
  ClaimCheck checkClaim(const QString& sql, const QVariantList& values, QString* problem);
  void watchSocket(const QSqlDatabase& db);
  void rollback();
  // COMMIT; rolled back, and why, when it fails.
  std::optional<QString> commitOrRollBack();
  std::optional<qint64> nextChange(QString* problem);
  QString now() const { return store_schema::nowMs(dialect_); }

  StoreLocation location_;
  StoreOptions options_;
  SqlDialect dialect_;
  QString connectionName_;
  std::mutex socketMutex_;
  int socket_ = -1;  // the server connection's socket while open, for abort()
};

// A fresh claim token: unique across benches and runs.
QString newClaimToken();

}  // namespace strovane
