/*
 * Wraps each programming run in a record-store claim. A run starts only once the store grants a
 * claim on its record. The claim's lease is renewed on a timer while the run goes on, and the
 * store must confirm the claim before the run writes to the unit. The run's outcome then goes back
 * to the store as a run record, and ended() reports it once the store answers. Without a store,
 * runs start and end directly. The free functions build claim requests and word the refusal and
 * conflict messages.
 */
#include "session/claimed_run.h"

#include "platform/clock.h"
#include "platform/timer.h"
#include "production/memory_writes.h"
#include "production/record_fields.h"
#include "store/record_store.h"

namespace strovane {

// Today's times show as the clock time alone; any other day adds the date, e.g. "14:05" against "3
// Mar 2024 14:05". Both sides are compared in local time.
QString recordTime(qint64 ms, const QDateTime& now) {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
  return when.date() == now.date() ? when.toString(QStringLiteral("HH:mm"))
                                   : when.toString(QStringLiteral("d MMM yyyy HH:mm"));
}

RecordIdentity recordIdentity(int number, const QString& instance, const QString& key) {
  // An empty key or the factory key gives no key hash, so records that only share the factory key
  // are not taken for one identity.
  const bool ownKey = !key.isEmpty() && key != production::FactorySlaveKey;
  return {number, instance, ownKey ? keyHashOf(key) : QString()};
}

ClaimRequest claimRequestFor(const RunRequest& request, bool rework) {
  QStringList fields;
  // One field per grid row in row order, with the key row masked, so the store never receives the
  // key itself; only its hash travels, in the identity.
  for (int row = 0; row < production::RowCount; ++row) {
    const QString& value = request.record.rows[size_t(row)].value;
    fields.append(row == production::Key ? production::maskedKey(value) : value);
  }
  const QString& instance = request.record.rows[production::Instance].value;
  // A key the record editor filled in is the record's default, not its own.
  const production::GridRow& key = request.record.rows[production::Key];
  // Passing an empty key here leaves keyHash empty for a defaulted key, as recordIdentity does for
  // the factory key.
  const RecordIdentity identity =
      recordIdentity(request.recordNumber, instance, key.status == production::Default ? QString() : key.value);
  return {request.recordNumber, instance, fields.join(QLatin1Char(',')), rework, identity.keyHash};
}

namespace {
// Claims are told apart by the number their ask is given, unique in the process.
quint64 nextAsk() {
  // Starts at 0 and is pre-incremented, so the first ask is 1 and no ask is ever 0.
  static quint64 last = 0;
  return ++last;
}

QString recordName(int number, const QString& instance) {
  return QStringLiteral("Record ") + QString::number(number) + QStringLiteral(" (") + instance + QLatin1Char(')');
}
// " as record 5 of units-old.csv": where a state of another record with the same identity comes from.
QString sameIdentityText(const StoredRecord& r) {
  // Empty when the state belongs to this record itself, so the refusal reads without an "as"
  // clause.
  return r.sameIdentityNumber == 0 ? QString() : QStringLiteral(" as ") + sameIdentityName(r);
}
}  // namespace

QString unitName(const UnitSerials& unit) {
  // An empty UnitSerials means the store has no unit bound to the record.
  return unit.isEmpty() ? QStringLiteral("a unit the store does not know") : QStringLiteral("unit ") + unit.relay;
}

QString sameIdentityName(const StoredRecord& r) {
  if (r.sameIdentityNumber == 0)
    return {};
  // A zero number means no other record shares the identity. A missing file name is worded as
  // "another file".
  return QStringLiteral("record ") + QString::number(r.sameIdentityNumber) + QStringLiteral(" of ") +
         (r.sameIdentityFile.isEmpty() ? QStringLiteral("another file") : r.sameIdentityFile);
}

QString refusalText(const Claim& claim, const QString& instance, const QDateTime& now) {
  const QString record = recordName(claim.number, instance);
  const StoredRecord& r = claim.record;
  // Each refusal outcome names why the run did not start; Claimed is not a refusal and yields an
  // empty text.
  switch (claim.outcome) {
    case Claim::Outcome::Programmed:
      return record + QStringLiteral(" was programmed") + sameIdentityText(r) + QStringLiteral(" on ") + r.bench +
             QStringLiteral(" at ") + recordTime(r.sinceMs, now) + QStringLiteral(" into ") + r.humanSerial;
    case Claim::Outcome::HeldElsewhere:
      return record + QStringLiteral(" is being programmed") + sameIdentityText(r) + QStringLiteral(" on ") + r.bench +
             QStringLiteral(" (since ") + recordTime(r.sinceMs, now) + QLatin1Char(')');
    case Claim::Outcome::NoneFree:
      return QStringLiteral("No record of the file is free: every one is programmed, in progress on a bench, or bound to "
                            "a unit that heard it.");
    case Claim::Outcome::Unreachable:
      return QStringLiteral("The record store cannot be reached: ") + claim.problem +
             QStringLiteral(". Nothing was sent to the unit.");
    case Claim::Outcome::Claimed:
      break;
  }
  return {};
}

QString journaledText(bool programmed, const QString& problem) {
  const QString waits = QStringLiteral("the result waits in this bench's journal and is written when the store answers.");
  // The same closing sentence serves both cases; only a programmed unit gets "Programmed." first,
  // and only a failure gives the store's problem.
  if (programmed)
    return QStringLiteral("Programmed. The record store did not answer; ") + waits;
  return QStringLiteral("The record store did not answer (") + problem + QStringLiteral("); ") + waits;
}

QString conflictText(WriteOutcome outcome) {
  // ConflictUnknown means the record was free when the late result arrived, so the store binds it
  // to this unit. Any other outcome passed here is worded as the record now belonging to someone
  // else.
  if (outcome == WriteOutcome::ConflictUnknown)
    return QStringLiteral("This bench's claim on the record ran out while the unit was being written, and the record "
                          "was marked free meanwhile (or another bench took it before writing): the result is kept as a "
                          "conflict, and the record is bound to this unit. No other unit may take it until a person "
                          "checks this one and marks the record programmed or free.");
  return QStringLiteral("This bench's claim on the record ran out while the unit was being written, and the record is "
                        "another's now: the result is kept as a conflict. Two units may hold this record; check them.");
}

QString lateConflictText(const RunRecord& record, WriteOutcome outcome, const QDateTime& now) {
  // Built from the journaled run record itself, since the claim that started it is long gone; its
  // finish time is shown in the store's milliseconds.
  const QString what = QStringLiteral("A result from this bench's journal came after its claim on record ") +
                       QString::number(record.number) + QStringLiteral(" ran out: unit ") + record.relaySerial +
                       QStringLiteral(" on ") + record.bench + QStringLiteral(" at ") + recordTime(record.finishedMs, now) +
                       (record.result == RunRecord::Result::Programmed ? QStringLiteral(" holds the record")
                                                                        : QStringLiteral(" holds part of the record"));
  if (outcome == WriteOutcome::ConflictUnknown)
    return what + QStringLiteral(", which was free: it is bound to that unit now. Check the unit, then mark the record "
                                 "programmed or free.");
  return what + QStringLiteral(", and another unit holds it too: the result is kept as a conflict. Check both units.");
}

QString holdsIdentityText(const StoredRecord& holder, int number, const QString& instance, const UnitSerials& unit,
                          const QDateTime& now) {
  QString record = recordName(number, instance);
  // The name is lowered to start mid-sentence, e.g. "record 5 (A)". When another record shares the
  // identity, that record is named first.
  record[0] = record[0].toLower();
  if (holder.sameIdentityNumber != 0)
    record = sameIdentityName(holder) + QStringLiteral(", the same record as ") + record + QLatin1Char(',');
  const QString at = QStringLiteral(" on ") + holder.bench + QStringLiteral(" at ") + recordTime(holder.sinceMs, now);
  // The holder's status decides who may finish the record; a Free holder falls through to the
  // plain "held by another unit" wording.
  switch (holder.status) {
    case StoredRecord::Status::PartlyWritten:
      return record + QStringLiteral(" is partly written into ") + unitName(holder.unit) + at +
             QStringLiteral(", stopped at ") + holder.stoppedAt +
             QStringLiteral("; only that unit may complete it, until a person who wiped it marks the record free");
    case StoredRecord::Status::Unknown:
      return record + QStringLiteral(" may have been programmed into ") + unitName(holder.unit) + at +
             QStringLiteral("; its result never arrived. Only that unit may complete it: check it on ") + holder.bench +
             QStringLiteral(", then mark the record programmed or free");
    case StoredRecord::Status::Programmed:
      return record + QStringLiteral(" was programmed into ") + unitName(holder.unit) + at +
             QStringLiteral("; this is unit ") + unit.relay + QStringLiteral(", and a rework programs only that unit again");
    case StoredRecord::Status::InProgress:
      return record + QStringLiteral(" is being programmed on ") + holder.bench + QStringLiteral(" (since ") +
             recordTime(holder.sinceMs, now) + QLatin1Char(')');
    case StoredRecord::Status::Free:
      break;
  }
  return record + QStringLiteral(" is held by another unit");
}

ClaimedRun::ClaimedRun(ProgramUnitRun& run, RecordStore* store, TimerFactory& timers, const Clock& clock, QObject* parent)
    : QObject(parent),
      run_(run),
      store_(store),
      clock_(clock),
      // Four signs of life a lease: a renewal lost on the way leaves the lease standing.
      renewTimer_(timers.create(store ? store->setup().options.lease / 4 : RecordStore::RenewEvery)) {
  connect(&run_, &ProgramUnitRun::finished, this, &ClaimedRun::onRunFinished);
  if (store_) {
    connect(store_, &RecordStore::claimed, this, &ClaimedRun::onClaimed);
    connect(store_, &RecordStore::claimChecked, this, &ClaimedRun::onClaimChecked);
    // The result of the run that ended (a journal's drain writes others).
    connect(store_, &RecordStore::written, this, [this](const RunRecord& record, WriteOutcome outcome, const QString& problem) {
      // Only the write this object made for the run that just ended matches; journal replays carry
      // other tokens and are ignored here.
      if (!writing_ || record.token != writingToken_)
        return;
      ClaimedRunEnd end;
      // writing_ is cleared as it is read, so a second answer for the same token cannot emit
      // ended() twice.
      end.run = *std::exchange(writing_, std::nullopt);
      end.written = outcome;
      end.record = record;
      end.problem = problem;
      end.leaveCheck = leaveCheck_;
      Q_EMIT ended(end);
    });
    connect(renewTimer_.get(), &Timer::timeout, this, [this] {
      if (!held_)
        return;
      // The ask time is queued before the request; onClaimChecked pops one entry per answer, so
      // answers must come back in the order asked.
      checksAsked_.push_back(clock_.bootNow());
      store_->renew(held_->token);
    });
    connect(&run_, &ProgramUnitRun::leaveToWriteNeeded, this, [this](const UnitFacts& unit) {
      // With no claim held the run may write at once; otherwise the store has to confirm the claim
      // for this unit first.
      if (!held_) {
        run_.allowWrites();
        return;
      }
      checksAsked_.push_back(clock_.bootNow());
      writingUnit_ = {unit.relaySerial, unit.displaySerial};
      store_->confirmWriting(held_->token, writingUnit_);
    });
  }
}

ClaimedRun::~ClaimedRun() = default;

// A claim still awaiting its answer counts as busy, so a second start cannot overlap it; the store
// write after a run does not.
bool ClaimedRun::busy() const { return !waiting_.isEmpty() || run_.busy(); }

bool ClaimedRun::start(const RunRequest& request, bool rework) {
  if (busy() || !request.record.valid())
    return false;
  // Without a store there is no claim: the run starts at once and its outcome is passed straight
  // to ended().
  if (!store_) {
    Q_EMIT runStarting(request);
    return run_.start(request);
  }
  waiting_ = {request};
  // Store-backed runs must wait for the claim to be confirmed before writing; see
  // leaveToWriteNeeded.
  waiting_.front().askBeforeWriting = true;
  Q_EMIT busyChanged(true);
  ClaimRequest claim = claimRequestFor(request, rework);
  // Only the answer carrying this ask is taken, so a late answer to an earlier claim is ignored.
  claim.ask = ask_ = nextAsk();
  store_->claim(claim);
  return true;
}

bool ClaimedRun::startNext(const QList<RunRequest>& choices) {
  if (busy() || !store_ || choices.isEmpty())
    return false;
  NextClaimRequest next;
  // Copied by value so askBeforeWriting can be set on each choice. Invalid records are skipped; if
  // none is left, nothing is asked.
  for (RunRequest request : choices) {
    if (!request.record.valid())
      continue;
    request.askBeforeWriting = true;
    waiting_.append(request);
    next.choices.append(claimRequestFor(request, false));
  }
  if (waiting_.isEmpty())
    return false;
  Q_EMIT busyChanged(true);
  next.ask = ask_ = nextAsk();
  store_->claimNext(next);
  return true;
}

void ClaimedRun::interrupt() {
  // Before the claim is answered there is no run to stop: the flag makes onClaimed release any
  // claim granted and end without running.
  if (run_.busy())
    run_.interrupt();
  else if (!waiting_.isEmpty())
    interrupted_ = true;
}

void ClaimedRun::onClaimed(const Claim& claim) {
  if (waiting_.isEmpty() || claim.ask != ask_)
    return;  // another's claim
  // For startNext the store picks one of the choices; the chosen request is the one whose record
  // number the claim names.
  const auto chosen = std::find_if(waiting_.cbegin(), waiting_.cend(),
                                   [&](const RunRequest& r) { return r.recordNumber == claim.number; });
  const std::optional<RunRequest> request = chosen == waiting_.cend() ? std::nullopt : std::optional<RunRequest>(*chosen);
  waiting_.clear();
  if (std::exchange(interrupted_, false)) {
    if (claim.outcome == Claim::Outcome::Claimed)
      store_->release(claim);
    Q_EMIT busyChanged(false);
    ClaimedRunEnd end;
    end.kind = ClaimedRunEnd::Kind::StoppedBeforeRun;
    Q_EMIT ended(end);
    return;
  }
  // A granted claim on a record that was never asked for is handed back and treated as a refusal.
  if (claim.outcome != Claim::Outcome::Claimed || !request) {
    if (claim.outcome == Claim::Outcome::Claimed)
      store_->release(claim);
    Q_EMIT busyChanged(false);
    ClaimedRunEnd end;
    end.kind = ClaimedRunEnd::Kind::Refused;
    end.claim = claim;
    Q_EMIT ended(end);
    return;
  }
  held_ = claim;
  // State for the new claim: the confirmation result, the instance for refusal texts, the base for
  // storeNow and the queue of pending renewals start fresh.
  leaveCheck_.reset();
  runningInstance_ = request->record.rows[production::Instance].value;
  claimedAt_ = clock_.monotonicNow();
  checksAsked_.clear();
  renewTimer_->start();
  // A run refused at its start (the port, the log) ends with an outcome that releases the claim; one not started at
  // all has none, and the record goes back here.
  Q_EMIT runStarting(*request);
  // If start fails and the run has already finished, onRunFinished has cleared held_ and written a
  // Released record, so only an unstarted run releases here.
  if (!run_.start(*request) && held_) {
    renewTimer_->stop();
    held_.reset();
    store_->release(claim);
    Q_EMIT busyChanged(false);
  }
}

void ClaimedRun::onClaimChecked(const QString& token, bool writing, const ClaimAnswer& answer) {
  if (!held_ || token != held_->token)
    return;
  // The lease the store granted runs from when it was asked for: it runs out here no later than in the store.
  const std::optional<Clock::Boot::time_point> asked =
      checksAsked_.empty() ? std::nullopt : std::optional<Clock::Boot::time_point>(checksAsked_.front());
  if (!checksAsked_.empty())
    checksAsked_.pop_front();
  if (answer.check == ClaimCheck::Held && asked)
    run_.setWriteDeadline(*asked + store_->setup().options.lease);
  const QString lost = QStringLiteral("this bench's claim on the record ran out, and another bench may hold it now");
  // writing is true for an answer to confirmWriting: the run either writes or stops with the
  // reason given.
  if (writing) {
    leaveCheck_ = answer.check;
    switch (answer.check) {
      case ClaimCheck::Held:
        run_.allowWrites();
        return;
      case ClaimCheck::Lost:
        run_.stopBeforeWriting(lost);
        return;
      case ClaimCheck::Refused:
        run_.stopBeforeWriting(
            holdsIdentityText(answer.holder, held_->number, runningInstance_, writingUnit_, QDateTime::currentDateTime()));
        return;
      case ClaimCheck::Unreachable:
        run_.stopBeforeWriting(QStringLiteral("the record store could not confirm this bench's claim on the record (") +
                               answer.problem + QLatin1Char(')'));
        return;
    }
  }
  // A renewal that finds the claim gone (its lease ran out, another bench has it, a person resolved the record)
  // stops the run: before writing, with nothing written; while writing, before its next write to the unit.
  if (answer.check == ClaimCheck::Lost && !run_.stopBeforeWriting(lost))
    run_.endWriteLeave();
}

qint64 ClaimedRun::storeNow() const {
  // The store's time at the claim plus the monotonic time since, e.g. serverMs 1,000,000 and 2.5 s
  // later gives 1,002,500; 0 with no claim.
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - claimedAt_);
  return held_ ? held_->serverMs + since.count() : 0;
}

void ClaimedRun::onRunFinished(const RunOutcome& outcome) {
  if (!store_) {
    ClaimedRunEnd end;
    end.run = outcome;
    Q_EMIT ended(end);
    return;
  }
  // A run that finishes with no claim held gets no record.
  if (!held_)
    return;
  // Taken before held_ is cleared, since storeNow reads the held claim's server time.
  const qint64 finishedMs = storeNow();
  const Claim claim = *std::exchange(held_, std::nullopt);
  renewTimer_->stop();
  checksAsked_.clear();
  RunRecord record;
  record.token = claim.token;
  record.batch = claim.batch;
  record.number = claim.number;
  record.bench = store_->setup().options.bench;
  record.rework = claim.rework;
  record.finishedMs = finishedMs;
  // A unit that took every write holds the record, whatever became of the output file.
  record.result = outcome.unitProgrammed ? RunRecord::Result::Programmed
                  : outcome.sentAnything ? RunRecord::Result::Failed
                                         : RunRecord::Result::Released;
  record.relaySerial = outcome.unit.relaySerial;
  record.displaySerial = outcome.unit.displaySerial;
  record.humanSerial = outcome.unit.humanSerial;
  record.relayVersion = outcome.unit.relayVersion;
  record.displayVersion = outcome.unit.displayVersion;
  record.text = outcome.text;
  record.logLine = outcome.logLine.trimmed();
  record.step = runStepName(outcome.stoppedAt);
  record.identitySent = outcome.identitySent;
  // Kept until the store's written signal with this token, which then builds the ended() report;
  // busy ends now, before the store answers.
  writing_ = outcome;
  writingToken_ = record.token;
  store_->write(record);
  Q_EMIT busyChanged(false);
}

}  // namespace strovane

#include "moc_claimed_run.cpp"
