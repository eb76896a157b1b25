#pragma once

#include "store/bench_slot.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <optional>

class QSqlDatabase;
class QTimeZone;

namespace strovane {

namespace line_report {
// A bench that has not refreshed (every RecordStore::RefreshEvery, each refresh bounded by RecordStore::CallTimeout)
// for this long has missed three refreshes in a row, each waited out in full: it is not running, or cannot reach
// the store. A bench that runs only the command line refreshes only while a command runs.
inline constexpr std::chrono::milliseconds BenchUnreachableAfter{30000};
inline constexpr std::chrono::milliseconds LastHour{3600000};
// The day's series of units programmed, from the line's midnight, by ten minutes: 144 of them on most days, 138 on
// the day the clocks go forward and 150 on the day they go back.
inline constexpr std::chrono::milliseconds BucketLength{600000};
inline constexpr int LastResults = 50;
inline constexpr int TopFailureTexts = 10;
// The regular read shows the open batches: those with records left, or with a result in the last RecentActivity;
// never more than OpenBatchesAtMost of them, newest first, so that its cost does not grow with the line's history.
inline constexpr std::chrono::hours RecentActivity{7 * 24};
inline constexpr int OpenBatchesAtMost = 10;
// Whether an old batch has records left is counted once and kept until one of its records changes; a read counts at
// most this many batches it has not counted yet, newest first, so that the first reads after a start stay short too.
inline constexpr int CountedPerRead = 50;
// The list of every batch, a page at a time.
inline constexpr int BatchesPerPage = 50;
// Alarms: a bench idle this long while its batch has records left; this many failed runs in a row on one bench; a
// bench unreachable that was seen within the last UnreachableAlarmWithin (a bench retired long ago is not missed).
inline constexpr std::chrono::minutes IdleAlarmAfter{10};
inline constexpr int FailuresInARow = 3;
inline constexpr std::chrono::hours UnreachableAlarmWithin{12};
inline constexpr int AlarmsAtMost = 50;
}  // namespace line_report

// One result of a batch, as the line's list of last results shows it.
struct LineResult {
  int number = 0;
  QString instance;
  QString bench;
  qint64 finishedMs = 0;
  QString result;  // "programmed", "rework", "failed", "resolved programmed", "resolved free"
  bool rework = false;
  bool conflict = false;  // its claim was no longer the record's: a second unit may hold the record
  QString relaySerial;
  QString displaySerial;
  QString humanSerial;
  QString step;  // where the run stopped ("complete" when it completed); empty for a resolution or an older result
  QString text;
  friend bool operator==(const LineResult&, const LineResult&) = default;
};

// What a bench is doing now. Unreachable wins over Programming: a silent bench's claim runs out by itself.
enum class BenchState { Idle, Programming, Unreachable };

QString benchStateName(BenchState state);  // "idle", "programming", "unreachable"

// A bench's figures in one batch. Units programmed count programmed and rework runs (each put a unit's identity in),
// conflicts included.
struct BenchFigures {
  QString name;
  BenchState state = BenchState::Idle;
  qint64 lastSeenMs = 0;
  int claimedNumber = 0;  // the record it holds a live claim on in this batch; 0: none
  qint64 claimedSinceMs = 0;
  int lastHour = 0;  // finished after now - LastHour
  int today = 0;     // finished at or after local midnight
  QList<int> perTenMinutes;  // today's units by BucketLength from the line's midnight, LineDay::buckets() of them
  std::optional<LineResult> lastResult;  // its last run's result in the batch (number, result, time); none: no run
  // Of the batch's records whose first run (not a rework) was this bench's: how many, and how many it programmed.
  int firstRuns = 0;
  int firstPass = 0;
  int failedInARow = 0;  // its last runs in the batch that failed, up to FailuresInARow
  qint64 failingSinceMs = 0;  // the first of those
};

// What the person who runs the line must see at once.
struct Alarm {
  enum class Kind {
    BenchUnreachable,  // `bench` has not shown itself to the store since `sinceMs`
    FailuresInARow,    // `bench`'s last FailuresInARow runs in the batch failed, the first at `sinceMs`
    RecordInTwoUnits,  // `record`'s result from `bench` came after its claim was no longer the record's, at `sinceMs`
    RecordUnknown,     // `record`'s unit was being written by `bench` from `sinceMs`, and no result came
    BenchIdle,         // `bench`, reachable, has run nothing since `sinceMs` while its batch has records left
  };
  Kind kind = Kind::BenchIdle;
  QString bench;
  QString batch;  // none for BenchUnreachable
  QString fileName;
  int record = 0;
  qint64 sinceMs = 0;
  friend bool operator==(const Alarm&, const Alarm&) = default;
};

QString alarmKindName(Alarm::Kind kind);  // "bench_unreachable", "failures_in_a_row", ...

// The batch's records by the store's state of each; a record the store has no row for is free.
struct RecordCounts {
  int programmed = 0;
  int inProgress = 0;
  int failed = 0;  // free again, its last run failed
  int unknown = 0;
  int partlyWritten = 0;  // its unit heard part of its identity: only that unit, or a person, settles it
  int free = 0;
};

// Over the records with at least one run that was not a rework: programmed by the first such run (first pass), and
// programmed by any such run (final). A record that failed, then was programmed, counts in the final only.
struct Yield {
  int records = 0;
  int firstPass = 0;
  int programmed = 0;
  // From 0 to 1; none while no record has run.
  std::optional<double> firstPassRatio() const;
  std::optional<double> finalRatio() const;
};

struct StepCount {
  QString step;  // empty: results kept before the store knew steps
  int count = 0;
  friend bool operator==(const StepCount&, const StepCount&) = default;
};

struct TextCount {
  QString text;
  int count = 0;
  friend bool operator==(const TextCount&, const TextCount&) = default;
};

// What the line aims at with a batch: units an hour, or a time to finish by; who set it and when.
struct BatchTarget {
  int perHour = 0;  // 0: none
  qint64 dueMs = 0;  // 0: none
  QString by;
  qint64 setMs = 0;
  bool isSet() const { return perHour > 0 || dueMs > 0; }
  friend bool operator==(const BatchTarget&, const BatchTarget&) = default;
};

// The figures of one batch (one record file).
struct BatchFigures {
  QString batch;  // the SHA-256 of the record file
  QString fileName;
  int recordCount = 0;
  qint64 registeredMs = 0;
  BatchTarget target;
  RecordCounts records;
  Yield yield;
  int reworkRuns = 0;        // runs confirmed as rework of a returned unit, apart from the yields
  int reworkProgrammed = 0;  // of those, the ones that programmed the unit
  QList<BenchFigures> benches;  // every bench the store knows, by name
  QList<StepCount> failuresByStep;  // failed runs (no conflicts) by the step where they stopped, most first
  QList<TextCount> failuresByText;  // the same by their text, most first, the top TopFailureTexts
  QList<LineResult> lastResults;    // the last LastResults, newest first
};

// The line's today, in its time zone: from its midnight to the next, 23, 24 or 25 hours later.
struct LineDay {
  qint64 startMs = 0;
  qint64 endMs = 0;
  QByteArray timeZone;  // its IANA name, as "Europe/Berlin"
  // The day that holds `nowMs` in `zone`.
  static LineDay of(qint64 nowMs, const QTimeZone& zone);
  int buckets() const;
};

// A slot of a bench's station as the store has it: what it shows, from which file, and since when (the store's clock).
struct SlotFigures {
  BenchSlot slot;
  QString fileName;  // of slot.batch; empty when the store has no such batch
  qint64 sinceMs = 0;
  friend bool operator==(const SlotFigures&, const SlotFigures&) = default;
};

// A bench's station: its slots in its order, and whether the bench still shows itself to the store.
struct StationFigures {
  QString bench;
  bool reachable = false;  // seen within BenchUnreachableAfter: its slots show what they show now
  qint64 lastSeenMs = 0;
  QList<SlotFigures> slots;
};

// What the line's page shows: the open batches (or one batch asked for), newest first, read at one moment of the
// store's clock.
struct LineReport {
  qint64 nowMs = 0;
  LineDay day;
  QList<BatchFigures> batches;
  int openLeftOut = 0;  // open batches past OpenBatchesAtMost, not read
  QList<Alarm> alarms;  // of the benches and the batches read, the longest standing first of each kind
  // The benches with a station, by name, of those seen within UnreachableAlarmWithin (the open batches' read only).
  QList<StationFigures> stations;
};

// One batch as the list of every batch shows it.
struct BatchSummary {
  QString batch;
  QString fileName;
  int recordCount = 0;
  qint64 registeredMs = 0;
  qint64 lastResultMs = 0;  // 0: no result yet
  RecordCounts records;
};

// A page of the list of every batch, newest first.
struct BatchList {
  qint64 nowMs = 0;
  int page = 0;  // from 0
  int batchCount = 0;
  int pageCount = 0;
  QList<BatchSummary> batches;
};

// Narrows the last results: to one bench, to one result ("failed", ...); empty: any.
struct ResultFilter {
  QString bench;
  QString result;
};

// Reads the line's figures from an open store (SQLite or PostgreSQL) at `nowMs`, the store's clock, with `day` the
// line's today; why not, in words, when the store fails. Each read is one snapshot of the store. It keeps, between
// reads, each batch's count of programmed records and its last result's time, and the store's highest change number:
// a read asks which records changed since (through the index of changes) and counts again only their batches, so
// that the regular read's cost does not grow with the line's history. Every change to a record (a claim, a result, a
// resolution) takes the store's next change number, in the order the changes are committed.
class LineReader {
 public:
  // The open batches, newest first, at most OpenBatchesAtMost.
  std::optional<LineReport> readOpen(QSqlDatabase& db, qint64 nowMs, const LineDay& day, QString* problem);
  // The one batch `batch`, open or not; no batch in the report when the store has none of that id.
  std::optional<LineReport> readBatch(QSqlDatabase& db, const QString& batch, qint64 nowMs, const LineDay& day,
                                      QString* problem);
  // Page `page` (from 0) of every batch, newest first, BatchesPerPage to a page.
  std::optional<BatchList> readList(QSqlDatabase& db, int page, qint64 nowMs, QString* problem);

 private:
  struct Counted {
    int programmed = 0;
    qint64 lastResultMs = 0;  // 0: none
  };
  QHash<QString, Counted> counted_;
  std::optional<qint64> seenChange_;  // the highest change number read; none before the first read
};

// The open batches, as a LineReader's first read gives them.
std::optional<LineReport> readLineReport(QSqlDatabase& db, qint64 nowMs, const LineDay& day, QString* problem);
// The last results of a batch, newest first, narrowed by `filter`.
std::optional<QList<LineResult>> readLastResults(QSqlDatabase& db, const QString& batch, const ResultFilter& filter,
                                                 QString* problem, int limit = line_report::LastResults);

}  // namespace strovane
