#pragma once

#include "platform/clock.h"
#include "production/program_unit_run.h"
#include "store/record_identity.h"
#include "store/stored_record.h"

#include <QDateTime>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

namespace strovane {

class RecordStore;
class Timer;
class TimerFactory;

// How a Program Unit with its claim ended, once, as one value: what every face renders.
struct ClaimedRunEnd {
  enum class Kind {
    Refused,           // the store did not give the record to this bench; nothing was sent to the unit
    StoppedBeforeRun,  // interrupted while the claim was being asked for: no run started
    Ran,               // the run ended, and (with a store) its result has gone where it could
  };
  Kind kind = Kind::Ran;
  Claim claim;                          // Refused: the store's answer
  RunOutcome run;                       // Ran
  std::optional<WriteOutcome> written;  // Ran with a store: where the result went
  RunRecord record;                     // Ran with a store: the result as written
  QString problem;                      // written Journaled or Lost: why it is not in the store
  std::optional<ClaimCheck> leaveCheck;  // the store's answer when the run asked leave to write its unit
};

// Program Unit with the record store: the record is claimed for this bench before anything is sent to the unit, its
// lease renewed while the run goes on, and the claim confirmed once more, in the store, just before the run writes
// the unit's identity, naming the unit the run read: a claim lost or not confirmed, or a record (or one with its
// identity) that another unit holds, stops the run there, nothing written. From then on the run writes each part of
// the identity only while its lease lasts, by this bench's own count on the boot clock (the lease from the moment it
// asked the store, so that it runs out here no later than in the store): a store that does not answer does not break
// the run off within the lease (half a unit is worse than a whole one), but a lease run out or lost does. Its result
// is written when it ends (to the journal, then the store; it waits in the journal when the store does not answer).
// A record another bench holds, one programmed already (unless a rework is confirmed) and a store that cannot be
// reached start nothing. Without a store the run starts at once, as it always did.
class ClaimedRun : public QObject {
  Q_OBJECT
 public:
  ClaimedRun(ProgramUnitRun& run, RecordStore* store, TimerFactory& timers, const Clock& clock,
             QObject* parent = nullptr);
  ~ClaimedRun() override;

  // Claims the record, then runs; false (and nothing asked of the store) while a claim or a run is under way, or
  // when the record is not valid.
  bool start(const RunRequest& request, bool rework = false);
  // Claims the first of these records that the store has free, then runs it; refused() with NoneFree when none is.
  bool startNext(const QList<RunRequest>& choices);
  // A claim is being asked for, or a run is under way.
  bool busy() const;
  // The run has ended, and its result is on its way to the store: ended() follows.
  bool writingResult() const { return writing_.has_value(); }
  // Stops what is under way from outside (the command line's Ctrl-C): a run as ProgramUnitRun::interrupt() stops it
  // (its result written as any other); a claim still being asked for is given back as soon as it is granted, and
  // stoppedBeforeRun() follows.
  void interrupt();

 Q_SIGNALS:
  void busyChanged(bool busy);
  // The record is this bench's (or no store is asked): its run starts now.
  void runStarting(const strovane::RunRequest& request);
  // What was started with start() or startNext() has ended: refused, stopped before the run, or run (its result
  // written, when there is a store).
  void ended(const strovane::ClaimedRunEnd& end);

 private:
  void onClaimed(const Claim& claim);
  void onClaimChecked(const QString& token, bool writing, const ClaimAnswer& answer);
  void onRunFinished(const RunOutcome& outcome);
  // The store's clock now, as far as this bench can tell: the claim's time and how long since.
  qint64 storeNow() const;

  ProgramUnitRun& run_;
  RecordStore* store_;
  const Clock& clock_;
  std::unique_ptr<Timer> renewTimer_;
  // When each renewal and leave to write not answered yet was asked for (the store answers them in order): a lease
  // granted runs from then.
  std::deque<Clock::Boot::time_point> checksAsked_;
  QString runningInstance_;  // of the record the claim held is for
  UnitSerials writingUnit_;  // the unit it asked leave to write
  QList<RunRequest> waiting_;  // the runs one of which starts once its claim is granted
  std::optional<Claim> held_;  // the claim of the run under way
  Clock::Monotonic::time_point claimedAt_{};
  quint64 ask_ = 0;  // of the claim asked for last
  bool interrupted_ = false;   // while claiming
  std::optional<ClaimCheck> leaveCheck_;  // of the run under way
  // The run that ended, its result on its way to the store.
  std::optional<RunOutcome> writing_;
  QString writingToken_;
};

// A record's identity as the store knows it: its Instance, and its key as the record file gives it (empty for a
// slave that leaves it to its default) unless that is the factory's slave key: a key no record owns. The same on
// every bench, whatever default key it fills in.
RecordIdentity recordIdentity(int number, const QString& instance, const QString& key);

// The claim a run of `request` asks for: its number, identity and fields, the key masked.
ClaimRequest claimRequestFor(const RunRequest& request, bool rework);

// A time the store keeps, as the operator reads it: "10:14" today, "12 Dec 2026 10:14" another day.
QString recordTime(qint64 ms, const QDateTime& now);

// What the operator is told when the store did not give the record: "Record 12 (Rack A1) was programmed on bench-2
// at 10:14 into KVB3101234_R501(1)", "Record 12 (Rack A1) is being programmed on bench-2 (since 10:14)", "The record
// store cannot be reached: <why>. Nothing was sent to the unit.", "Record 3 (Rack A3) may have been programmed on
// bench-2 at 10:14; its result never arrived. Check the unit on bench-2, then mark the record programmed or free."
// Times of another day carry their date.
QString refusalText(const Claim& claim, const QString& instance, const QDateTime& now);

// "unit 7D101305"; "a unit the store does not know".
QString unitName(const UnitSerials& unit);
// "record 5 of units-old.csv": the record of another file whose state a record shows (StoredRecord::sameIdentity...);
// empty when it shows its own.
QString sameIdentityName(const StoredRecord& record);

// What the bench that wrote a result is told when the store did not answer and the result waits in its journal:
// "Programmed. The record store did not answer; the result waits in this bench's journal and is written when the
// store answers." for a programmed unit, and the store's problem besides for any other result.
QString journaledText(bool programmed, const QString& problem);
// What the bench that wrote a result is told when the store kept it as a conflict (Conflict or ConflictUnknown).
QString conflictText(WriteOutcome outcome);
// The same of a result that reached the store later, from this bench's journal: which record, unit, bench and when.
QString lateConflictText(const RunRecord& record, WriteOutcome outcome, const QDateTime& now);

// Why a run may not write its unit, as the run's log says after "Nothing was written to the unit: ": the record that
// holds the identity, and how ("record 3 (Rack A3) is partly written into unit 7D101305 on bench-a at 10:14, stopped
// at memory_writes; only that unit may complete it, until a person who wiped it marks the record free"), or, for a
// record of another file with the same identity, which one.
QString holdsIdentityText(const StoredRecord& holder, int number, const QString& instance, const UnitSerials& unit,
                          const QDateTime& now);

}  // namespace strovane
