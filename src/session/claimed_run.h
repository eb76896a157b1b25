#pragma once

#include "production/program_unit_run.h"
#include "store/stored_record.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

namespace strovane {

class Clock;
class RecordStore;
class Timer;
class TimerFactory;

// Program Unit with the record store: the record is claimed for this bench before anything is sent to the unit, its
// lease renewed while the run goes on, and the run's result written when it ends (to the store, or to the journal
// when the store does not answer: the run is never broken off for the store). A record another bench holds, one
// programmed already (unless a rework is confirmed) and a store that cannot be reached start nothing. Without a
// store the run starts at once, as it always did.
class ClaimedRun : public QObject {
  Q_OBJECT
 public:
  ClaimedRun(ProgramUnitRun& run, RecordStore* store, TimerFactory& timers, const Clock& clock,
             QObject* parent = nullptr);
  ~ClaimedRun() override;

  // Claims the record, then runs; false (and nothing asked of the store) while a claim or a run is under way, or
  // when the record is not valid.
  bool start(const RunRequest& request, bool rework = false);
  // A claim is being asked for, or a run is under way.
  bool busy() const;
  // Stops what is under way from outside (the command line's Ctrl-C): a run as ProgramUnitRun::interrupt() stops it
  // (its result written as any other); a claim still being asked for is given back as soon as it is granted, and
  // stoppedBeforeRun() follows.
  void interrupt();

 Q_SIGNALS:
  // The store did not give the record to this bench; nothing was sent to the unit.
  void refused(const strovane::Claim& claim);
  // Where the run's result went (problem says why it is not in the store).
  void resultWritten(const strovane::RunRecord& record, strovane::WriteOutcome outcome, const QString& problem);
  void busyChanged(bool busy);
  // Interrupted while the claim was being asked for: no run started.
  void stoppedBeforeRun();

 private:
  void onClaimed(const Claim& claim);
  void onRunFinished(const RunOutcome& outcome);
  void release(const Claim& claim);

  ProgramUnitRun& run_;
  RecordStore* store_;
  const Clock& clock_;
  std::unique_ptr<Timer> renewTimer_;
  std::optional<RunRequest> waiting_;  // the run to start once its claim is granted
  std::optional<Claim> held_;          // the claim of the run under way
  bool interrupted_ = false;           // while claiming
};

// The claim a run of `request` asks for: its number and fields, the key masked.
ClaimRequest claimRequestFor(const RunRequest& request, bool rework);

// A time the store keeps, as the operator reads it: "10:14" today, "12 Dec 2026 10:14" another day.
QString recordTime(qint64 ms, const QDateTime& now);

// What the operator is told when the store did not give the record: "Record 12 (Rack A1) was programmed on bench-2
// at 10:14 into KVB3101234_R501(1)", "Record 12 (Rack A1) is being programmed on bench-2 (since 10:14)", "The record
// store cannot be reached: <why>. Nothing was sent to the unit." Times of another day carry their date.
QString refusalText(const Claim& claim, const QString& instance, const QDateTime& now);

}  // namespace strovane
