#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace strovane {

// A unit as a run read it: its relay and display processors' serial numbers ("7D101234", "7D201234").
struct UnitSerials {
  QString relay;
  QString display;

  bool isEmpty() const { return relay.isEmpty(); }
  // The same unit: both numbers agree (a number not known on one side is not compared).
  bool sameUnit(const UnitSerials& other) const {
    return relay == other.relay && (display.isEmpty() || other.display.isEmpty() || display == other.display);
  }
  friend bool operator==(const UnitSerials&, const UnitSerials&) = default;
};

// What the store knows of one record of a batch. A record the store has no row for is free. A record whose unit heard
// its first identity write (the unit ID) is bound to that unit: only that unit may complete it, until a person who
// checked the unit says what became of it (programmed, or free after wiping it). Partly written: its run stopped
// after that write. Unknown: a bench was writing it when its claim ran out, and no result came (or a result came
// after a person had freed it). Every time is the store's clock.
struct StoredRecord {
  enum class Status { Free, InProgress, Programmed, PartlyWritten, Unknown };

  int number = 0;  // from 1, as the programming log numbers it
  Status status = Status::Free;
  // The bench that holds it (in progress), programmed it, or wrote into its unit (partly written, unknown).
  QString bench;
  // When it was claimed (in progress), programmed, or its unit's writing began (partly written, unknown); ms since
  // the epoch.
  qint64 sinceMs = 0;
  qint64 leaseUntilMs = 0;  // in progress: when its claim runs out unless renewed
  bool writing = false;     // in progress: the bench has begun writing it into the unit
  // The unit that heard its identity, or part of it: being written (in progress, writing), partly written, unknown,
  // programmed. Empty when none has, or when the store does not know which (a record kept before units were).
  UnitSerials unit;
  QString stoppedAt;  // partly written: where its run stopped (runStepName())
  // Unknown since a late result came while it was free: the unit a person had freed it from, and its bench.
  QString priorUnit;
  QString priorBench;
  // Programmed: the unit it went into.
  QString relaySerial;
  QString displaySerial;
  QString humanSerial;
  QString relayVersion;
  QString displayVersion;
  int reworks = 0;  // how often it was programmed again, as rework of a returned unit
  // The last run of it that failed, kept when the record became free again.
  QString lastFailure;
  QString failureBench;
  qint64 failureMs = 0;
  // A person's word on a record that was unknown: "programmed" or "free", who, when and why.
  QString resolution;
  QString resolvedBy;
  qint64 resolvedMs = 0;
  QString resolveReason;
  // Results that came under a claim that was no longer the record's: each is a second unit that may hold it.
  int conflicts = 0;
  // The state is that of another record with the same identity (of another file, or another line of this one): its
  // file's name and its number there. Empty and 0: the record's own.
  QString sameIdentityFile;
  int sameIdentityNumber = 0;
  QString sameIdentityBatch;  // that record's batch

  bool failedLastTime() const { return status == Status::Free && !lastFailure.isEmpty(); }
  // Only its unit may complete it, or a person settle it.
  bool bound() const { return status == Status::PartlyWritten || status == Status::Unknown; }
  friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

}  // namespace strovane

// Moved in memory as its bytes (its texts are), so that a list of a few hundred thousand grows cheaply.
Q_DECLARE_TYPEINFO(strovane::StoredRecord, Q_RELOCATABLE_TYPE);

namespace strovane {

// What a bench asks for when it claims a record: its number, its identity, and what it holds (the key is not among
// them: the store keeps only its hash).
struct ClaimRequest {
  int number = 0;
  QString instance;
  QString fields;   // the record's fields as the record file has them, the key masked
  bool rework = false;  // the operator confirmed programming a programmed record again
  QString keyHash;  // keyHashOf() the record's own key; empty when it has none of its own (a slave's default)
  // Who asks, as the answer names it back: several runs share one store (a station's slots) and each takes only the
  // answer to its own claim.
  quint64 ask = 0;
};

// Claims the first of `choices` (in their order) that is free, in one transaction: how benches sharing a batch each
// take the next record without being handed one.
struct NextClaimRequest {
  QList<ClaimRequest> choices;
  quint64 ask = 0;  // as ClaimRequest::ask
};

// The answer to a claim: the record is this bench's now (with the token its result is written under), or why not. A
// record bound to a unit (partly written, unknown) is given: the unit the run finds is checked when it asks leave to
// write.
struct Claim {
  // NoneFree: a claim of the next record found none of the choices free.
  enum class Outcome { Claimed, HeldElsewhere, Programmed, NoneFree, Unreachable };

  Outcome outcome = Outcome::Unreachable;
  QString token;
  QString batch;
  int number = 0;
  bool rework = false;
  qint64 serverMs = 0;  // Claimed: the store's clock at the claim, from which the run's times are counted
  // Refused: the record as it stood, or the record with the same identity that another bench holds or programmed
  // (sameIdentityFile says which).
  StoredRecord record;
  QString problem;      // Unreachable: why
  quint64 ask = 0;      // the request's ask
};

// The answer to a claimed run's sign of life or its asking leave to write the unit. Refused: the unit the run found
// may not have the record (another unit holds it, or a record with the same identity).
enum class ClaimCheck { Held, Lost, Refused, Unreachable };

struct ClaimAnswer {
  ClaimCheck check = ClaimCheck::Unreachable;
  QString problem;      // Unreachable: why
  StoredRecord holder;  // Refused: the record that holds the identity, as it stands (this one, or another)
};

// A person's word on an unknown record, after checking the unit.
struct Resolution {
  QString batch;
  int number = 0;
  bool programmed = false;  // false: free
  QString bench;
  QString reason;
};

// The result of a claimed run, as it is written to the store (or kept in the journal until the store answers).
struct RunRecord {
  enum class Result { Programmed, Failed, Released };

  QString token;
  QString batch;
  int number = 0;
  QString bench;
  Result result = Result::Released;
  bool rework = false;
  qint64 finishedMs = 0;  // the store's clock: the claim's time and the time the run took since
  QString relaySerial;
  QString displaySerial;
  QString humanSerial;
  QString relayVersion;
  QString displayVersion;
  QString text;     // the run's last line: "PROGRAMMING COMPLETE", or why it stopped
  QString logLine;  // the run's line in the programming log
  // Where the run stopped, by runStepName(): "complete" once it completed; empty in a result kept before the store
  // knew steps.
  QString step;
  // The unit was sent the record's first identity write (the unit ID): it may hold part of the record.
  bool identitySent = false;

  UnitSerials unit() const { return {relaySerial, displaySerial}; }
  // The unit heard the record's identity: programmed, or failed after the first identity write.
  bool reachedUnit() const { return result == Result::Programmed || (result == Result::Failed && identitySent); }
};

// Where a claimed run's result went: into the store; into the store as a conflict (its claim was no longer the
// record's): kept beside a record another unit holds (two units may hold it), or taking the record, which was free,
// to unknown; into this bench's journal (the store did not take it; it is written when the store answers); or nowhere
// (the journal refused it too).
enum class WriteOutcome { Stored, Conflict, ConflictUnknown, Journaled, Lost };

}  // namespace strovane
