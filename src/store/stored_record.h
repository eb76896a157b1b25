#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace strovane {

// What the store knows of one record of a batch. A record the store has no row for is free. Unknown: a bench was
// writing it into a unit when its claim ran out, and no result came; only a person who checked the unit may say
// what became of it (programmed or free). Every time is the store's clock.
struct StoredRecord {
  enum class Status { Free, InProgress, Programmed, Unknown };

  int number = 0;  // from 1, as the programming log numbers it
  Status status = Status::Free;
  QString bench;         // the bench that holds it (in progress), programmed it, or was writing it (unknown)
  qint64 sinceMs = 0;    // when it was claimed (in progress), programmed, or its writing began (unknown); ms since the epoch
  qint64 leaseUntilMs = 0;  // in progress: when its claim runs out unless renewed
  bool writing = false;     // in progress: the bench has begun writing it into the unit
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

  bool failedLastTime() const { return status == Status::Free && !lastFailure.isEmpty(); }
  friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

}  // namespace strovane

// Moved in memory as its bytes (its texts are), so that a list of a few hundred thousand grows cheaply.
Q_DECLARE_TYPEINFO(strovane::StoredRecord, Q_RELOCATABLE_TYPE);

namespace strovane {

// What a bench asks for when it claims a record: its number, and what it holds (the key is not among them: the store
// keeps no key).
struct ClaimRequest {
  int number = 0;
  QString instance;
  QString fields;   // the record's fields as the record file has them, the key masked
  bool rework = false;  // the operator confirmed programming a programmed record again
};

// Claims the first of `choices` (in their order) that is free, in one transaction: how benches sharing a batch each
// take the next record without being handed one.
struct NextClaimRequest {
  QList<ClaimRequest> choices;
};

// The answer to a claim: the record is this bench's now (with the token its result is written under), or why not.
struct Claim {
  // NoneFree: a claim of the next record found none of the choices free.
  enum class Outcome { Claimed, HeldElsewhere, Programmed, Unknown, NoneFree, Unreachable };

  Outcome outcome = Outcome::Unreachable;
  QString token;
  QString batch;
  int number = 0;
  bool rework = false;
  qint64 serverMs = 0;  // Claimed: the store's clock at the claim, from which the run's times are counted
  StoredRecord record;  // the record as it stood when the claim was refused
  QString problem;      // Unreachable: why
};

// The answer to a claimed run's sign of life or its asking leave to write the unit.
enum class ClaimCheck { Held, Lost, Unreachable };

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
};

// Where a claimed run's result went: into the store, into the store as a conflict (its claim was no longer the
// record's: another bench, or a person's word, has the record, and a second unit may hold it), into this bench's
// journal (the store did not take it; it is written when the store answers), or nowhere (the journal refused it too).
enum class WriteOutcome { Stored, Conflict, Journaled, Lost };

}  // namespace strovane
