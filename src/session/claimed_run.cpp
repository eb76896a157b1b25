#include "session/claimed_run.h"

#include "platform/clock.h"
#include "platform/timer.h"
#include "production/memory_writes.h"
#include "production/record_fields.h"
#include "store/record_store.h"

namespace strovane {

QString recordTime(qint64 ms, const QDateTime& now) {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
  return when.date() == now.date() ? when.toString(QStringLiteral("HH:mm"))
                                   : when.toString(QStringLiteral("d MMM yyyy HH:mm"));
}

ClaimRequest claimRequestFor(const RunRequest& request, bool rework) {
  QStringList fields;
  for (int row = 0; row < production::RowCount; ++row) {
    const QString& value = request.record.rows[size_t(row)].value;
    fields.append(row == production::Key ? production::maskedKey(value) : value);
  }
  return {request.recordNumber, request.record.rows[production::Instance].value, fields.join(QLatin1Char(',')), rework};
}

QString refusalText(const Claim& claim, const QString& instance, const QDateTime& now) {
  const QString record = QStringLiteral("Record ") + QString::number(claim.number) + QStringLiteral(" (") + instance +
                         QLatin1Char(')');
  const StoredRecord& r = claim.record;
  switch (claim.outcome) {
    case Claim::Outcome::Programmed:
      return record + QStringLiteral(" was programmed on ") + r.bench + QStringLiteral(" at ") + recordTime(r.sinceMs, now) +
             QStringLiteral(" into ") + r.humanSerial;
    case Claim::Outcome::HeldElsewhere:
      return record + QStringLiteral(" is being programmed on ") + r.bench + QStringLiteral(" (since ") +
             recordTime(r.sinceMs, now) + QLatin1Char(')');
    case Claim::Outcome::Unknown:
      return record + QStringLiteral(" may have been programmed on ") + r.bench + QStringLiteral(" at ") +
             recordTime(r.sinceMs, now) + QStringLiteral("; its result never arrived. Check the unit on ") + r.bench +
             QStringLiteral(", then mark the record programmed or free.");
    case Claim::Outcome::NoneFree:
      return QStringLiteral("No record of the file is free: every one is programmed, in progress on a bench, or unknown.");
    case Claim::Outcome::Unreachable:
      return QStringLiteral("The record store cannot be reached: ") + claim.problem +
             QStringLiteral(". Nothing was sent to the unit.");
    case Claim::Outcome::Claimed:
      break;
  }
  return {};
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
    connect(store_, &RecordStore::written, this, [this](const RunRecord& record, WriteOutcome outcome, const QString& problem) {
      Q_EMIT resultWritten(record, outcome, problem);
    });
    connect(renewTimer_.get(), &Timer::timeout, this, [this] {
      if (held_)
        store_->renew(held_->token);
    });
    connect(&run_, &ProgramUnitRun::leaveToWriteNeeded, this, [this] {
      if (held_)
        store_->confirmWriting(held_->token);
      else
        run_.allowWrites();
    });
  }
}

ClaimedRun::~ClaimedRun() = default;

bool ClaimedRun::busy() const { return !waiting_.isEmpty() || run_.busy(); }

bool ClaimedRun::start(const RunRequest& request, bool rework) {
  if (busy() || !request.record.valid())
    return false;
  if (!store_)
    return run_.start(request);
  waiting_ = {request};
  waiting_.front().askBeforeWriting = true;
  claimingNext_ = false;
  Q_EMIT busyChanged(true);
  store_->claim(claimRequestFor(request, rework));
  return true;
}

bool ClaimedRun::startNext(const QList<RunRequest>& choices) {
  if (busy() || !store_ || choices.isEmpty())
    return false;
  NextClaimRequest next;
  for (RunRequest request : choices) {
    if (!request.record.valid())
      continue;
    request.askBeforeWriting = true;
    waiting_.append(request);
    next.choices.append(claimRequestFor(request, false));
  }
  if (waiting_.isEmpty())
    return false;
  claimingNext_ = true;
  Q_EMIT busyChanged(true);
  store_->claimNext(next);
  return true;
}

void ClaimedRun::interrupt() {
  if (run_.busy())
    run_.interrupt();
  else if (!waiting_.isEmpty())
    interrupted_ = true;
}

void ClaimedRun::onClaimed(const Claim& claim) {
  if (waiting_.isEmpty())
    return;
  const bool next = std::exchange(claimingNext_, false);
  const auto chosen = std::find_if(waiting_.cbegin(), waiting_.cend(),
                                   [&](const RunRequest& r) { return r.recordNumber == claim.number; });
  if (!next && chosen == waiting_.cend()) {
    claimingNext_ = next;
    return;  // another's claim
  }
  const std::optional<RunRequest> request = chosen == waiting_.cend() ? std::nullopt : std::optional<RunRequest>(*chosen);
  waiting_.clear();
  if (std::exchange(interrupted_, false)) {
    if (claim.outcome == Claim::Outcome::Claimed)
      store_->release(claim);
    Q_EMIT busyChanged(false);
    Q_EMIT stoppedBeforeRun();
    return;
  }
  if (claim.outcome != Claim::Outcome::Claimed || !request) {
    if (claim.outcome == Claim::Outcome::Claimed)
      store_->release(claim);
    Q_EMIT busyChanged(false);
    Q_EMIT refused(claim);
    return;
  }
  held_ = claim;
  claimedAt_ = clock_.monotonicNow();
  renewTimer_->start();
  // A run refused at its start (the port, the log) ends with an outcome that releases the claim; one not started at
  // all has none, and the record goes back here.
  if (!run_.start(*request) && held_) {
    renewTimer_->stop();
    held_.reset();
    store_->release(claim);
    Q_EMIT busyChanged(false);
  }
}

void ClaimedRun::onClaimChecked(const QString& token, bool writing, ClaimCheck check, const QString& problem) {
  if (!held_ || token != held_->token)
    return;
  if (writing) {
    switch (check) {
      case ClaimCheck::Held:
        run_.allowWrites();
        return;
      case ClaimCheck::Lost:
        run_.stopBeforeWriting(QStringLiteral("this bench's claim on the record ran out, and another bench may hold it now"));
        return;
      case ClaimCheck::Unreachable:
        run_.stopBeforeWriting(QStringLiteral("the record store could not confirm this bench's claim on the record (") +
                               problem + QLatin1Char(')'));
        return;
    }
  }
  // A renewal that finds the claim gone stops a run that has not begun writing; one that has goes on, and its result
  // is kept as a conflict should another bench have the record now.
  if (check == ClaimCheck::Lost)
    run_.stopBeforeWriting(QStringLiteral("this bench's claim on the record ran out, and another bench may hold it now"));
}

qint64 ClaimedRun::storeNow() const {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - claimedAt_);
  return held_ ? held_->serverMs + since.count() : 0;
}

void ClaimedRun::onRunFinished(const RunOutcome& outcome) {
  if (!held_)
    return;
  const qint64 finishedMs = storeNow();
  const Claim claim = *std::exchange(held_, std::nullopt);
  renewTimer_->stop();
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
  store_->write(record);
  Q_EMIT busyChanged(false);
}

}  // namespace strovane

#include "moc_claimed_run.cpp"
