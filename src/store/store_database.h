#pragma once

#include "store/store_location.h"
#include "store/store_schema.h"
#include "store/stored_record.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <optional>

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
  QString result;  // "programmed", "rework", "failed"; empty: never run
  QString bench;
  qint64 finishedMs = 0;
  QString relaySerial;
  QString displaySerial;
  QString humanSerial;
  QString relayVersion;
  QString displayVersion;
  QString text;
};

// The record store's SQL, run on one connection in the calling thread (the store's worker thread, or a test). Every
// change is one short transaction: a claim turns a record from free to in progress (with its lease) or says who has
// it; a result is written once under its claim's token however often it is offered, so that a result written again
// from the journal changes nothing.
class StoreDatabase {
 public:
  // Benches heard from within this long count as working on the store.
  static constexpr std::chrono::milliseconds BenchesWithin{120000};

  StoreDatabase(StoreLocation location, StoreOptions options);
  ~StoreDatabase();
  StoreDatabase(const StoreDatabase&) = delete;
  StoreDatabase& operator=(const StoreDatabase&) = delete;

  // Connects (creating the SQLite file and its folder when they are not there) and brings the tables up to date.
  std::optional<QString> open(int schemaTarget = store_schema::Latest);
  bool isOpen() const;
  void close();
  const StoreLocation& location() const { return location_; }
  const StoreOptions& options() const { return options_; }

  // A record file opened on a bench: known from then on by the SHA-256 of its bytes.
  std::optional<QString> registerBatch(const QString& batch, const QString& fileName, int recordCount);
  Claim claim(const QString& batch, const ClaimRequest& request);
  // A sign of life of the run that holds the claim: its lease starts again.
  std::optional<QString> renew(const QString& token);
  // A claimed run's result: the record programmed, free again with the failure kept, or released untouched. Written
  // once: the same token again changes nothing.
  std::optional<QString> write(const RunRecord& record);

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

 private:
  std::optional<QString> exec(QSqlQuery& query, const QString& sql, const QVariantList& values = {});
  std::optional<QString> begin();
  void rollback();
  std::optional<qint64> nextChange(QString* problem);
  QString now() const { return store_schema::nowMs(dialect_); }

  StoreLocation location_;
  StoreOptions options_;
  SqlDialect dialect_;
  QString connectionName_;
};

// A fresh claim token: unique across benches and runs.
QString newClaimToken();

}  // namespace strovane
