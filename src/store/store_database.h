#pragma once

#include "store/bench_slot.h"
#include "store/line_report.h"
#include "store/record_identity.h"
#include "store/record_row.h"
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
  // Reads only, as the line page does: the tables are taken as the benches left them (at this program's version) and
  // never made or migrated, no bench shows itself, nothing is written; a role that may only read (GRANT SELECT) will do.
  bool readOnly = false;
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
// change is one short transaction, and every one takes the change counter's row first, so that changes never run at
// once: a claim turns a record from free to in progress (with its lease) or says who has it; a result is written once
// under its claim's token however often it is offered, so that a result written again from the journal changes
// nothing. A record is known by its identity (RecordIdentity) across every file registered: a claim is refused while
// a record with the same identity is in progress or programmed, and a run may write its unit only when no other unit
// holds the record or one with its identity. A result changes its record only while its claim is the record's;
// otherwise it is kept as a conflict, and a unit it reached still binds the record. Every time is the store's clock.
// No call waits longer than its bounds for the server.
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
  static QStringList sessionSettings(SqlDialect dialect, bool readOnly = false);

  // Connects (creating the SQLite file and its folder when they are not there) and brings the tables up to date.
  std::optional<QString> open(int schemaTarget = store_schema::Latest);
  bool isOpen() const;
  void close();
  const StoreLocation& location() const { return location_; }
  const StoreOptions& options() const { return options_; }

  // A record file opened on a bench: known from then on by the SHA-256 of its bytes.
  std::optional<QString> registerBatch(const QString& batch, const QString& fileName, int recordCount);
  // How many of a batch's records, from the first, have their identity in the store.
  std::optional<int> identitiesRegistered(const QString& batch, QString* problem);
  // Registers `identities` (the batch's records', in file order) from `registered` on, at most `limit` of them, in
  // transactions of a few thousand; `registered` counts on. The problem, when it stopped.
  std::optional<QString> registerIdentities(const QString& batch, const QList<RecordIdentity>& identities,
                                            int& registered, int limit);
  Claim claim(const QString& batch, const ClaimRequest& request);
  // Skips every choice that is not free, or whose identity another record holds in any state but free.
  Claim claimNext(const QString& batch, const NextClaimRequest& request);
  // A sign of life of the run that holds the claim: its lease starts again. Lost when the claim is not the record's
  // any more (another bench's, or a person's word), or its lease ran out.
  ClaimCheck renew(const QString& token, QString* problem = nullptr);
  // The run is about to write `unit`: Held when its claim is still the record's and live, and no other unit holds the
  // record or a record with its identity (nor does another bench hold such a record); from then on the record is
  // bound to `unit`, and never goes back to free by itself.
  ClaimAnswer confirmWriting(const QString& token, const UnitSerials& unit);
  // A person's word on a record bound to a unit (unknown, partly written), after checking the unit; why not, when it
  // is not bound.
  std::optional<QString> resolve(const Resolution& resolution);
  // Sets the target of a registered batch (units an hour, or a time to finish by), in this bench's name; why not.
  std::optional<QString> setTarget(const QString& batch, const BatchTarget& target);
  // Cuts off a call waiting on the server, from any thread: it fails at once, and the connection is closed after.
  void abort();
  // A claimed run's result: the record programmed; partly written into its unit (failed after the first identity
  // write); as it was before the claim (failed before, or released), the failure kept. Written once: the same token
  // again changes nothing. `outcome`, when given: Stored, or the conflict it was kept as.
  std::optional<QString> write(const RunRecord& record, WriteOutcome* outcome = nullptr);

  struct Changes {
    QList<StoredRecord> records;
    // Records of other batches with the identity of one of this batch's, numbered as that one, with
    // sameIdentityFile and sameIdentityNumber saying which they are.
    QList<StoredRecord> sameIdentity;
    qint64 seen = 0;  // the highest change number read; the next call asks for those after it
  };
  // The records of a batch that changed after `seen`, and every one in progress (whose lease may have run out); and
  // those of other batches that changed after `seen` (and, with `sameIdentityInProgress`, every one in progress) and
  // share an identity with one of its registered records. Once nothing in the store has changed since `seen`, and
  // no record of another batch is watched in progress, the second part is not read.
  std::optional<Changes> changesSince(const QString& batch, qint64 seen, QString* problem,
                                      bool sameIdentityInProgress = false);
  // This bench is alive; how many benches are.
  std::optional<int> heartbeat(QString* problem);
  // What this bench's station shows on each of its slots, in its order, in place of the slots the bench had (a slot
  // whose state, record and unit are as they were keeps the time it came to them); a sign of life too. Why not, when
  // it failed.
  std::optional<QString> showSlots(const QList<BenchSlot>& slots);
  // The results written for a batch, by record and time.
  std::optional<QList<TraceRow>> results(const QString& batch, QString* problem);
  // The line's figures now, by the store's clock, with `day` the line's today: the open batches.
  std::optional<LineReport> lineReport(const LineDay& day, QString* problem);
  // The same figures of the one batch `batch`, open or not (none in the report when the store has no such batch).
  std::optional<LineReport> batchReport(const QString& batch, const LineDay& day, QString* problem);
  // A batch's last results, newest first, narrowed by `filter`.
  std::optional<QList<LineResult>> lastResults(const QString& batch, const ResultFilter& filter, QString* problem);
  // A page (from 0) of the list of every batch.
  std::optional<BatchList> batchList(int page, QString* problem);
  // A batch's traceability as the export writes it: its records' count and its results; none when the store has no
  // such batch (`found` false).
  struct BatchResults {
    bool found = false;
    int recordCount = 0;
    QList<TraceRow> rows;
  };
  std::optional<BatchResults> batchResults(const QString& batch, QString* problem);

 private:
  std::optional<QString> exec(QSqlQuery& query, const QString& sql, const QVariantList& values = {});
  // The store's clock now.
  std::optional<qint64> storeNowMs(QString* problem);
  std::optional<QString> begin();
  // The rows of records that meet `where`.
  std::optional<QList<RecordRow>> readRows(const QString& where, const QVariantList& values, QString* problem);
  // The records of the store, besides record `number` of `batch`, that share its Instance or key hash, each with its
  // file's name and number.
  std::optional<QList<StoredRecord>> sameIdentity(const QString& batch, int number, const QString& instance,
                                                  const QString& keyHash, QString* problem);
  // Inside the claim's transaction: claims the record (claim.outcome Claimed) or says who has it; false when the
  // store failed (claim unreachable, rolled back). `freeOnly`: refuses anything but a record free with every record
  // of its identity.
  bool tryClaim(const QString& batch, const ClaimRequest& request, qint64 change, bool freeOnly, Claim& claim);
  // BEGIN, then the next change number: the transaction of every change.
  std::optional<qint64> beginChange(QString* problem);
  Claim commitClaim(Claim& claim);
  Claim unreachable(Claim& claim, const QString& problem);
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
  LineReader lineReader_;
  std::mutex socketMutex_;
  int socket_ = -1;  // the server connection's socket while open, for abort()
};

// A fresh claim token: unique across benches and runs.
QString newClaimToken();

}  // namespace strovane
