#pragma once

#include "store/bench_slot.h"
#include "store/record_identity.h"
#include "store/store_database.h"
#include "store/stored_record.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace strovane {

class AnswerChannel;
class JournalWriter;
class StoreWorker;
class Timer;
class TimerFactory;
class WorkerThread;

// What the store is and where this bench keeps the results it could not write yet.
struct StoreSetup {
  StoreLocation location;
  StoreOptions options;
  QString journalPath;
  QString locationProblem;  // the setting named no usable store: every claim is refused with this
};

// How the store stands, for the line under the record list.
struct StoreHealth {
  QString name;  // "SQLite", "PostgreSQL db1"
  bool shared = false;
  bool heard = false;  // the store has answered since the program started
  bool reachable = false;
  int benches = 0;
  int waitingResults = 0;
  QString problem;
};

// The record store as the session uses it: every call returns at once, and the store's answer arrives as a signal,
// within CallTimeout whatever the server does: a call the store has not answered by then is answered as unreachable
// (a result: kept in the journal) and the connection is cut off. The SQL runs on a thread of its own (a worker
// object on a WorkerThread); that thread does nothing but the store's work, in the order asked. Every result goes to
// this bench's journal, synced, on a thread of the journal's own (JournalWriter), before the store is asked. Every
// RefreshEvery the store is asked what changed in the batch open, this bench shows itself alive, and results waiting
// in the journal are written. Taking the store down waits for its thread no longer than CallTimeout.
class RecordStore : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds RefreshEvery{2000};
  // A claimed run renews its lease this often (a quarter of a lease of a minute).
  static constexpr std::chrono::milliseconds RenewEvery{15000};
  // The longest any caller waits for the store's answer: a connection's time-out and a statement's, and some room.
  static constexpr std::chrono::milliseconds CallTimeout{8000};
  // A station's slots are written this long after they change, the changes meanwhile together.
  static constexpr std::chrono::milliseconds ShowSlotsAfter{500};

  RecordStore(const StoreSetup& setup, TimerFactory& timers, QObject* parent = nullptr);
  ~RecordStore() override;

  // Opens the store and starts the refreshes.
  void start();
  // A record file was opened: its batch is registered (by the SHA-256 of `fileBytes`) and becomes the one shown; its
  // records' identities, from `identities` on the store's thread, are registered a part at each refresh until all
  // are, from when records of other files with the same identity show their state here.
  void openBatch(const QByteArray& fileBytes, const QString& fileName, int recordCount,
                 const IdentitySource& identities = {});
  // Sets the target of the batch open; targetSet() answers.
  void setTarget(const BatchTarget& target);
  // Asks for a record of the batch open; claimed() answers.
  void claim(const ClaimRequest& request);
  // Asks for the first free record of these; claimed() answers (NoneFree when none is).
  void claimNext(const NextClaimRequest& request);
  // Gives a claim back untouched (nothing was sent to the unit): a result of its own, so written() answers.
  void release(const Claim& claim);
  // A sign of life of a claimed run; claimChecked() answers.
  void renew(const QString& token);
  // The run is about to write `unit`; claimChecked() answers, Held when it may.
  void confirmWriting(const QString& token, const UnitSerials& unit);
  // A claimed run's result; written() answers, once it is in the store or in the journal.
  void write(const RunRecord& record);
  // A person's word on a record bound to a unit (unknown, partly written); resolved() answers.
  void resolve(const Resolution& resolution);
  // What this bench's station shows on its slots now, for the line page: written ShowSlotsAfter later (one write at
  // a time, the latest slots), and again once a refresh reaches the store after a write failed.
  void showSlots(const QList<BenchSlot>& slots);
  // The slots held now are written at once (after the write under way); slotsFlushed() answers.
  void flushSlots();
  void refresh();
  // The results written for the batch open; resultsFetched() answers.
  void fetchResults();
  // The results written for any batch, by its id, with its records' count; batchResultsFetched() answers.
  void fetchResultsOf(const QString& batch);
  // The line's figures (its open batches), at the store's clock, with `day` the line's today; lineRead() answers.
  void readLine(const LineDay& day);
  // The same figures of one batch, open or not; batchRead() answers.
  void readBatch(const QString& batch, const LineDay& day);
  // A batch's last results narrowed by `filter`; lastResultsRead() answers.
  void readLastResults(const QString& batch, const ResultFilter& filter);
  // A page of the list of every batch; batchListRead() answers.
  void readBatchList(int page);

  const StoreSetup& setup() const { return setup_; }
  const QString& batch() const { return batch_; }
  // The records of the batch open that the store has rows for.
  const QHash<int, StoredRecord>& records() const { return records_; }
  // Record `number` as the store has it: free when it has no row for it; when free, the state of a record of another
  // file with the same identity, if one has a state (StoredRecord::sameIdentityFile says which).
  StoredRecord record(int number) const;
  const StoreHealth& health() const { return health_; }
  // Requests sent to the store and not answered yet.
  int pending() const { return pending_; }

 Q_SIGNALS:
  void claimed(const strovane::Claim& claim);
  // writing: the answer to confirmWriting(), else to renew().
  void claimChecked(const QString& token, bool writing, const strovane::ClaimAnswer& answer);
  // Problem: why the target was not set; empty when it was.
  void targetSet(const QString& problem);
  // Problem: why the slots were not written; empty when they are in the store.
  void slotsFlushed(const QString& problem);
  // Problem: why the resolution was not taken; empty when it was.
  void resolved(const strovane::Resolution& resolution, const QString& problem);
  // Where the result went; problem says why it is not in the store (and, when it was lost, why the journal refused it).
  void written(const strovane::RunRecord& record, strovane::WriteOutcome outcome, const QString& problem);
  void resultsFetched(const QList<strovane::TraceRow>& rows, const QString& problem);
  void batchResultsFetched(const QString& batch, const strovane::StoreDatabase::BatchResults& results,
                           const QString& problem);
  // The line's figures as toJson(LineReport) has them; empty, and why, when the store did not give them.
  void lineRead(const QJsonObject& line, const QString& problem);
  void batchRead(const QString& batch, const QJsonObject& line, const QString& problem);
  // {"results": [...]}, each as toJson(LineResult) has it.
  void lastResultsRead(const QString& batch, const strovane::ResultFilter& filter, const QJsonObject& results,
                       const QString& problem);
  // As toJson(BatchList) has it.
  void batchListRead(int page, const QJsonObject& list, const QString& problem);
  // The records shown or the store's health changed.
  void changed();
  // What the store holds of these records (numbers from 1, ascending) changed, after changed(): a view of a batch of
  // many records redraws only these.
  void recordsChanged(const QList<int>& numbers);
  // No request is waiting for the store any more.
  void idle();
  // A result from this bench's journal reached the store after its claim was no longer the record's, and was kept as
  // a conflict: two units may hold the record, or it is unknown now.
  void lateConflict(const strovane::RunRecord& record, strovane::WriteOutcome outcome);

 public:
  // What one refresh read, as the store's thread hands it over.
  struct Refreshed;

 private:
  // Runs `work` on the store's thread; `answered` gets its answer, or the answer `timedOut` gives after CallTimeout
  // (the connection then cut off). An answer that comes after that goes to `late`, when there is one.
  template <typename Answer>
  void call(std::function<Answer(StoreWorker&)> work, std::function<void(const Answer&)> answered,
            std::function<Answer()> timedOut, std::function<void(const Answer&)> late = {});
  void onClaimed(const Claim& claim);
  void onRefreshed(const Refreshed& refreshed);
  void writeSlots();
  // Holds `record` as the newest word on it; true when that differs from what was held.
  bool hold(const StoredRecord& record);
  // Holds a record of another batch with the identity of record.number; true when record(number) changed.
  bool holdSameIdentity(const StoredRecord& record);
  void done();

  StoreSetup setup_;
  TimerFactory& timers_;
  std::shared_ptr<JournalWriter> journal_;  // shared with the worker's calls, which may outlive this store
  StoreWorker* worker_ = nullptr;           // lives on thread_, which deletes it
  std::unique_ptr<WorkerThread> thread_;
  std::shared_ptr<AnswerChannel> answers_;  // the worker's answers, dropped once this store has gone
  std::unique_ptr<Timer> refreshTimer_;
  QHash<quint64, std::shared_ptr<Timer>> callTimers_;  // the calls not answered yet
  quint64 lastCall_ = 0;
  QString batch_;
  QHash<int, StoredRecord> records_;
  // By number: the records of other batches with its identity, by their batch and number.
  QHash<int, QHash<QString, StoredRecord>> sameIdentity_;
  StoreHealth health_;
  int pending_ = 0;
  std::unique_ptr<Timer> slotsTimer_;
  std::optional<QList<BenchSlot>> slotsHeld_;     // the station's slots now; none: this bench shows no station
  std::optional<QList<BenchSlot>> slotsInStore_;  // as the last write that succeeded left them
  bool writingSlots_ = false;
  bool flushing_ = false;  // flushSlots() waits for its answer
  bool refreshing_ = false;
  bool refreshAgain_ = false;  // asked for while one was under way
};

}  // namespace strovane
