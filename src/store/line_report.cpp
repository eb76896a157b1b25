#include "store/line_report.h"

#include "store/record_state_sql.h"
#include "store/record_store.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QDateTime>
#include <QSet>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>

namespace strovane {

static_assert(line_report::BenchUnreachableAfter == 3 * (RecordStore::RefreshEvery + RecordStore::CallTimeout));

namespace {

using namespace line_report;

// The results of runs (a resolution is a person's word, not a run), and of those the ones that programmed a unit.
const QString RunResults = QStringLiteral("('programmed', 'rework', 'failed')");
const QString UnitResults = QStringLiteral("('programmed', 'rework')");

// Every statement of one report, on one connection; the first failure is kept and stops the rest.
class Reader {
 public:
  Reader(QSqlDatabase& db, QString* problem) : db_(db), problem_(problem) {}

  std::optional<QSqlQuery> run(const QString& sql, const QVariantList& values = {}) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    // Statements without values run as they are: PostgreSQL prepares no transaction statements.
    bool ok = values.isEmpty() ? query.exec(sql) : query.prepare(sql);
    if (!values.isEmpty()) {
      for (const QVariant& value : values)
        query.addBindValue(value);
      ok = ok && query.exec();
    }
    if (!ok) {
      fail(query.lastError().text().trimmed());
      return std::nullopt;
    }
    return query;
  }
  // A statement whose one row is an aggregate: nothing when it failed or, unexpectedly, gave no row.
  std::optional<QSqlQuery> one(const QString& sql, const QVariantList& values = {}) {
    auto query = run(sql, values);
    if (query && !query->next()) {
      fail(QStringLiteral("no answer to: ") + sql);
      return std::nullopt;
    }
    return query;
  }
  void fail(const QString& problem) {
    if (problem_)
      *problem_ = problem;
  }

 private:
  QSqlDatabase& db_;
  QString* problem_;
};

LineResult resultFrom(const QSqlQuery& q) {
  LineResult r;
  r.number = q.value(0).toInt();
  r.instance = q.value(1).toString();
  r.bench = q.value(2).toString();
  r.finishedMs = q.value(3).toLongLong();
  r.result = q.value(4).toString();
  r.rework = q.value(5).toInt() != 0;
  r.conflict = q.value(6).toInt() != 0;
  r.relaySerial = q.value(7).toString();
  r.displaySerial = q.value(8).toString();
  r.humanSerial = q.value(9).toString();
  r.step = q.value(10).toString();
  r.text = q.value(11).toString();
  return r;
}

std::optional<QList<LineResult>> lastResults(Reader& reader, const QString& batch, const ResultFilter& filter, int limit) {
  // Each filter reads an index of its own (by bench, by result; by time without one), newest first.
  QString sql = QStringLiteral(
      "SELECT s.number, r.instance, s.bench, s.finished_ms, s.result, s.rework, s.conflict, s.relay_serial, "
      "s.display_serial, s.human_serial, s.step, s.text FROM results s LEFT JOIN records r ON r.batch = s.batch AND "
      "r.number = s.number WHERE s.batch = ?");
  QVariantList values{batch};
  if (!filter.bench.isEmpty()) {
    sql += QStringLiteral(" AND s.bench = ?");
    values.append(filter.bench);
  }
  if (!filter.result.isEmpty()) {
    sql += QStringLiteral(" AND s.result = ?");
    values.append(filter.result);
  }
  sql += QStringLiteral(" ORDER BY s.finished_ms DESC, s.stored_ms DESC LIMIT %1").arg(qMax(0, limit));
  auto q = reader.run(sql, values);
  if (!q)
    return std::nullopt;
  QList<LineResult> results;
  while (q->next())
    results.append(resultFrom(*q));
  return results;
}

// The rows whose state is programmed, counted from the index of states alone.
std::optional<int> programmedRows(Reader& reader, const QString& batch) {
  auto programmed = reader.one(
      QStringLiteral("SELECT COUNT(*) FROM records WHERE batch = ? AND status = 'programmed'"), {batch});
  if (!programmed)
    return std::nullopt;
  return programmed->value(0).toInt();
}

// `programmed`: the batch's programmedRows() in this snapshot, when the caller has them.
std::optional<RecordCounts> recordCounts(Reader& reader, const QString& batch, int recordCount, qint64 nowMs,
                                         std::optional<int> programmed = std::nullopt) {
  RecordCounts counts;
  // Only the rows not programmed need the store's rule, row by row.
  if (!programmed)
    programmed = programmedRows(reader, batch);
  if (!programmed)
    return std::nullopt;
  counts.programmed = *programmed;
  auto others = reader.run(
      QStringLiteral("SELECT state, failed, COUNT(*) FROM (SELECT ") + record_state_sql::expression(QStringLiteral("?")) +
          QStringLiteral(" AS state, CASE WHEN last_failure IS NULL OR last_failure = '' THEN 0 ELSE 1 END AS failed "
                         "FROM records WHERE batch = ? AND status IN ('free', 'in_progress', 'partly_written', 'unknown')) counted "
                         "GROUP BY state, "
                         "failed"),
      {nowMs, batch});
  if (!others)
    return std::nullopt;
  while (others->next()) {
    const QString state = others->value(0).toString();
    const int n = others->value(2).toInt();
    if (state == record_state_sql::InProgress)
      counts.inProgress += n;
    else if (state == record_state_sql::Unknown)
      counts.unknown += n;
    else if (state == record_state_sql::PartlyWritten)
      counts.partlyWritten += n;
    else if (state == record_state_sql::Programmed)
      counts.programmed += n;
    else if (others->value(1).toInt() != 0)  // as StoredRecord::failedLastTime()
      counts.failed += n;
  }
  counts.free = qMax(0, recordCount - counts.programmed - counts.inProgress - counts.unknown - counts.partlyWritten -
                               counts.failed);
  return counts;
}

// After readBenches(): each bench's first pass is counted with the batch's.
bool readYields(Reader& reader, BatchFigures& figures) {
  // Each record keeps its first run that was not a rework, its bench, and whether such a run programmed it (schemas 6
  // and 8): the yields, the batch's and each bench's, count records from one index, however many results it has.
  auto yields = reader.run(QStringLiteral("SELECT first_run_bench, first_run, run_programmed, COUNT(*) FROM records "
                                          "WHERE batch = ? AND first_run IS NOT NULL GROUP BY first_run_bench, "
                                          "first_run, run_programmed"),
                           {figures.batch});
  if (!yields)
    return false;
  while (yields->next()) {
    const int n = yields->value(3).toInt();
    const bool firstPass = yields->value(1).toString() == QStringLiteral("programmed");
    figures.yield.records += n;
    if (firstPass)
      figures.yield.firstPass += n;
    if (yields->value(2).toInt() != 0)
      figures.yield.programmed += n;
    const QString bench = yields->value(0).toString();
    const auto b = std::find_if(figures.benches.begin(), figures.benches.end(),
                                [&](const BenchFigures& f) { return f.name == bench; });
    if (b != figures.benches.end()) {
      b->firstRuns += n;
      b->firstPass += firstPass ? n : 0;
    }
  }
  auto reworks = reader.one(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN result = 'rework' THEN 1 ELSE 0 "
                                           "END), 0) FROM results WHERE batch = ? AND rework = 1 AND result IN ") +
                                RunResults,
                            {figures.batch});
  if (!reworks)
    return false;
  figures.reworkRuns = reworks->value(0).toInt();
  figures.reworkProgrammed = reworks->value(1).toInt();
  return true;
}

bool readFailures(Reader& reader, BatchFigures& figures) {
  auto steps = reader.run(QStringLiteral("SELECT step, COUNT(*) FROM results WHERE batch = ? AND result = 'failed' AND "
                                         "conflict = 0 GROUP BY step ORDER BY COUNT(*) DESC, step"),
                          {figures.batch});
  if (!steps)
    return false;
  while (steps->next())
    figures.failuresByStep.append({steps->value(0).toString(), steps->value(1).toInt()});
  auto texts = reader.run(QStringLiteral("SELECT text, COUNT(*) FROM results WHERE batch = ? AND result = 'failed' AND "
                                         "conflict = 0 GROUP BY text ORDER BY COUNT(*) DESC, text LIMIT %1")
                              .arg(TopFailureTexts),
                          {figures.batch});
  if (!texts)
    return false;
  while (texts->next())
    figures.failuresByText.append({texts->value(0).toString(), texts->value(1).toInt()});
  return true;
}

struct BenchSeen {
  QString name;
  qint64 lastSeenMs = 0;
};

bool readBenches(Reader& reader, BatchFigures& figures, const QList<BenchSeen>& seen, qint64 nowMs,
                                   const LineDay& day) {
  const qint64 dayStartMs = day.startMs;
  const int buckets = day.buckets();
  for (const BenchSeen& bench : seen) {
    BenchFigures b;
    b.name = bench.name;
    b.lastSeenMs = bench.lastSeenMs;
    b.perTenMinutes.fill(0, buckets);
    figures.benches.append(b);
  }
  auto benchNamed = [&](const QString& name) -> BenchFigures* {
    const auto it = std::find_if(figures.benches.begin(), figures.benches.end(),
                                 [&](const BenchFigures& b) { return b.name == name; });
    return it == figures.benches.end() ? nullptr : &*it;
  };

  // Units since the line's midnight or within the last hour, whichever began first, by ten minutes (-1: before midnight, in the
  // last hour only) and bench, from the index of results by time.
  const qint64 hourAgo = nowMs - LastHour.count();
  const qint64 bucket = BucketLength.count();
  auto units = reader.run(
      QStringLiteral("SELECT bench, CASE WHEN finished_ms >= ? THEN (finished_ms - ?) / %1 ELSE -1 END AS bucket, "
                     "COUNT(*), SUM(CASE WHEN finished_ms > ? THEN 1 ELSE 0 END) FROM results WHERE batch = ? AND "
                     "result IN %2 AND finished_ms >= ? GROUP BY bucket, bench")
          .arg(bucket)
          .arg(UnitResults),
      {dayStartMs, dayStartMs, hourAgo, figures.batch, qMin(dayStartMs, hourAgo + 1)});
  if (!units)
    return false;
  while (units->next()) {
    BenchFigures* b = benchNamed(units->value(0).toString());
    if (!b)
      continue;  // a bench the store has never heard from cannot have written a result
    const qint64 slot = units->value(1).toLongLong();
    const int n = units->value(2).toInt();
    b->lastHour += units->value(3).toInt();
    if (slot >= 0) {
      b->today += n;
      if (slot < buckets)
        b->perTenMinutes[slot] += n;
    }
  }

  // The live claims of the batch, through the index of states; the store's rule says which are live.
  auto claims = reader.run(QStringLiteral("SELECT holder, number, claimed_ms FROM records WHERE batch = ? AND status = "
                                          "'in_progress' AND ") +
                               record_state_sql::expression(QStringLiteral("?")) +
                               QStringLiteral(" = 'in_progress' ORDER BY claimed_ms"),
                           {figures.batch, nowMs});
  if (!claims)
    return false;
  while (claims->next()) {
    if (BenchFigures* b = benchNamed(claims->value(0).toString())) {
      b->claimedNumber = claims->value(1).toInt();  // the newest, should a bench hold more than one
      b->claimedSinceMs = claims->value(2).toLongLong();
    }
  }

  for (BenchFigures& b : figures.benches) {
    if (nowMs - b.lastSeenMs > BenchUnreachableAfter.count())
      b.state = BenchState::Unreachable;
    else if (b.claimedNumber > 0)
      b.state = BenchState::Programming;
    // One look into the index of results by bench and time for each bench: a handful, however many results.
    auto last = reader.run(QStringLiteral("SELECT number, result, finished_ms FROM results WHERE batch = ? AND bench = ? "
                                          "AND result IN ") +
                               RunResults + QStringLiteral(" ORDER BY finished_ms DESC, stored_ms DESC LIMIT %1").arg(FailuresInARow),
                           {figures.batch, b.name});
    if (!last)
      return false;
    bool failing = true;
    while (last->next()) {
      if (!b.lastResult) {
        LineResult r;
        r.number = last->value(0).toInt();
        r.bench = b.name;
        r.result = last->value(1).toString();
        r.finishedMs = last->value(2).toLongLong();
        b.lastResult = r;
      }
      failing = failing && last->value(1).toString() == QStringLiteral("failed");
      if (failing) {
        ++b.failedInARow;
        b.failingSinceMs = last->value(2).toLongLong();
      }
    }
  }
  return true;
}

// The alarms of the benches and of the batches read.
bool readAlarms(Reader& reader, LineReport& report, const QList<BenchSeen>& seen) {
  const qint64 now = report.nowMs;
  QList<Alarm> alarms;
  for (const BenchSeen& bench : seen) {
    const qint64 silent = now - bench.lastSeenMs;
    if (silent > BenchUnreachableAfter.count() &&
        silent <= std::chrono::duration_cast<std::chrono::milliseconds>(UnreachableAlarmWithin).count())
      alarms.append({Alarm::Kind::BenchUnreachable, bench.name, {}, {}, 0, bench.lastSeenMs});
  }
  // A bench is idle when it holds no claim in any batch read and has run nothing for IdleAlarmAfter: the batch of its
  // last run is the one whose records wait.
  QHash<QString, std::pair<const BatchFigures*, const BenchFigures*>> lastRun;
  QSet<QString> claiming;
  for (const BatchFigures& batch : std::as_const(report.batches)) {
    for (const BenchFigures& b : batch.benches) {
      if (b.claimedNumber > 0)
        claiming.insert(b.name);
      if (b.failedInARow >= FailuresInARow)
        alarms.append({Alarm::Kind::FailuresInARow, b.name, batch.batch, batch.fileName, 0, b.failingSinceMs});
      auto& newest = lastRun[b.name];
      if (b.lastResult && (!newest.second || b.lastResult->finishedMs > newest.second->lastResult->finishedMs))
        newest = {&batch, &b};
    }
    auto unknown = reader.run(
        QStringLiteral("SELECT number, COALESCE(unit_bench, holder, ''), COALESCE(writing_ms, claimed_ms, 0) FROM "
                       "records WHERE batch = ? AND status IN ('in_progress', 'unknown') AND ") +
            record_state_sql::expression(QStringLiteral("?")) +
            QStringLiteral(" = 'unknown' LIMIT %1").arg(AlarmsAtMost),
        {batch.batch, now});
    if (!unknown)
      return false;
    while (unknown->next())
      alarms.append({Alarm::Kind::RecordUnknown, unknown->value(1).toString(), batch.batch, batch.fileName,
                     unknown->value(0).toInt(), unknown->value(2).toLongLong()});
    // A conflict whose record a person has settled since is settled. Neither read is ordered: ordered, SQLite would
    // walk the batch's every record or result for it; the alarms are put in order below.
    auto twoUnits = reader.run(
        QStringLiteral("SELECT s.number, s.bench, s.finished_ms FROM results s JOIN records r ON r.batch = s.batch AND "
                       "r.number = s.number WHERE s.batch = ? AND s.conflict = 1 AND s.result IN ") +
            UnitResults +
            QStringLiteral(" AND (r.resolved_ms IS NULL OR r.resolved_ms < s.finished_ms) LIMIT %1").arg(AlarmsAtMost),
        {batch.batch});
    if (!twoUnits)
      return false;
    QHash<int, Alarm> firstConflict;  // each record's first
    while (twoUnits->next()) {
      const Alarm alarm{Alarm::Kind::RecordInTwoUnits, twoUnits->value(1).toString(), batch.batch, batch.fileName,
                        twoUnits->value(0).toInt(), twoUnits->value(2).toLongLong()};
      if (const auto it = firstConflict.constFind(alarm.record); it == firstConflict.constEnd() || alarm.sinceMs < it->sinceMs)
        firstConflict.insert(alarm.record, alarm);
    }
    alarms.append(firstConflict.values());
  }
  for (auto it = lastRun.cbegin(); it != lastRun.cend(); ++it) {
    const auto [batch, bench] = it.value();
    if (!bench || claiming.contains(it.key()) || bench->state != BenchState::Idle)
      continue;
    const bool recordsLeft = batch->records.free + batch->records.failed > 0;
    if (recordsLeft && now - bench->lastResult->finishedMs > std::chrono::milliseconds(IdleAlarmAfter).count())
      alarms.append({Alarm::Kind::BenchIdle, it.key(), batch->batch, batch->fileName, 0, bench->lastResult->finishedMs});
  }
  std::stable_sort(alarms.begin(), alarms.end(), [](const Alarm& a, const Alarm& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.sinceMs != b.sinceMs ? a.sinceMs < b.sinceMs : a.record < b.record;
  });
  report.alarms = alarms.mid(0, AlarmsAtMost);
  return true;
}

}  // namespace

QString alarmKindName(Alarm::Kind kind) {
  switch (kind) {
    case Alarm::Kind::BenchUnreachable:
      return QStringLiteral("bench_unreachable");
    case Alarm::Kind::FailuresInARow:
      return QStringLiteral("failures_in_a_row");
    case Alarm::Kind::RecordInTwoUnits:
      return QStringLiteral("record_in_two_units");
    case Alarm::Kind::RecordUnknown:
      return QStringLiteral("record_unknown");
    case Alarm::Kind::BenchIdle:
      return QStringLiteral("bench_idle");
  }
  return {};
}

QString benchStateName(BenchState state) {
  switch (state) {
    case BenchState::Idle:
      return QStringLiteral("idle");
    case BenchState::Programming:
      return QStringLiteral("programming");
    case BenchState::Unreachable:
      return QStringLiteral("unreachable");
  }
  return {};
}

std::optional<double> Yield::firstPassRatio() const {
  return records > 0 ? std::optional<double>(double(firstPass) / records) : std::nullopt;
}

std::optional<double> Yield::finalRatio() const {
  return records > 0 ? std::optional<double>(double(programmed) / records) : std::nullopt;
}

std::optional<QList<LineResult>> readLastResults(QSqlDatabase& db, const QString& batch, const ResultFilter& filter,
                                                 QString* problem, int limit) {
  Reader reader(db, problem);
  return lastResults(reader, batch, filter, limit);
}

namespace {

std::optional<QList<BenchSeen>> benchesSeen(Reader& reader) {
  auto benches = reader.run(QStringLiteral("SELECT name, last_seen_ms FROM benches ORDER BY name"));
  if (!benches)
    return std::nullopt;
  QList<BenchSeen> seen;
  while (benches->next())
    seen.append({benches->value(0).toString(), benches->value(1).toLongLong()});
  return seen;
}

// The stations' slots, of the benches seen within UnreachableAlarmWithin, by bench, each in its station's order.
std::optional<QList<StationFigures>> readStations(Reader& reader, qint64 nowMs) {
  auto rows = reader.run(
      QStringLiteral("SELECT s.bench, s.port, s.state, s.batch, s.record, s.instance, s.relay_serial, s.step, s.text, "
                     "s.since_ms, COALESCE(b.file_name, ''), h.last_seen_ms FROM station_slots s JOIN benches h ON "
                     "h.name = s.bench LEFT JOIN batches b ON b.sha256 = s.batch WHERE h.last_seen_ms > ? ORDER BY s.bench, s.position"),
      {nowMs - std::chrono::duration_cast<std::chrono::milliseconds>(UnreachableAlarmWithin).count()});
  if (!rows)
    return std::nullopt;
  QMap<QString, StationFigures> stations;
  while (rows->next()) {
    const QString bench = rows->value(0).toString();
    StationFigures& station = stations[bench];
    station.bench = bench;
    station.lastSeenMs = rows->value(11).toLongLong();
    station.reachable = station.lastSeenMs > nowMs - BenchUnreachableAfter.count();
    SlotFigures figures;
    figures.slot = {rows->value(1).toString(), rows->value(2).toString(), rows->value(3).toString(), rows->value(4).toInt(),
                    rows->value(5).toString(), rows->value(6).toString(), rows->value(7).toString(),
                    rows->value(8).toString()};
    figures.sinceMs = rows->value(9).toLongLong();
    figures.fileName = rows->value(10).toString();
    station.slots.append(figures);
  }
  return stations.values();
}

// Every figure of one batch whose row is already in `figures`; `programmed` as recordCounts() takes it.
bool readFigures(Reader& reader, BatchFigures& figures, const QList<BenchSeen>& seen, qint64 nowMs, const LineDay& day,
                 std::optional<int> programmed = std::nullopt) {
  const auto counts = recordCounts(reader, figures.batch, figures.recordCount, nowMs, programmed);
  if (!counts)
    return false;
  figures.records = *counts;
  if (!readBenches(reader, figures, seen, nowMs, day) || !readYields(reader, figures) || !readFailures(reader, figures))
    return false;
  auto last = lastResults(reader, figures.batch, {}, LastResults);
  if (!last)
    return false;
  figures.lastResults = *last;
  return true;
}

// Runs `read` in one snapshot of the store, so that the figures agree with each other while benches write (SQLite's
// read transaction is one; PostgreSQL's is one at repeatable read). Inside a caller's transaction, that one holds.
template <typename Read>
auto inOneSnapshot(QSqlDatabase& db, Reader& reader, Read read) -> decltype(read()) {
  const bool own = db.transaction();
  if (own && db.driverName() == QStringLiteral("QPSQL") &&
      !reader.run(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"))) {
    db.rollback();
    return std::nullopt;
  }
  auto answer = read();
  if (own)
    db.rollback();  // nothing was written
  return answer;
}

// A batch's target, from column `first` on.
const QString TargetColumns = QStringLiteral(
    "COALESCE(b.target_per_hour, 0), COALESCE(b.target_due_ms, 0), COALESCE(b.target_by, ''), COALESCE(b.target_ms, 0)");

BatchTarget targetFrom(const QSqlQuery& q, int first) {
  return {q.value(first).toInt(), q.value(first + 1).toLongLong(), q.value(first + 2).toString(),
          q.value(first + 3).toLongLong()};
}

// A batch's row, with its last result's time (0: none) from one look into an index, and its target.
const QString BatchRow = QStringLiteral(
    "SELECT b.sha256, b.file_name, b.record_count, b.registered_ms, "
    "COALESCE((SELECT MAX(s.finished_ms) FROM results s WHERE s.batch = b.sha256), 0), ") + TargetColumns +
    QStringLiteral(" FROM batches b");
const QString NewestFirst = QStringLiteral(" ORDER BY b.registered_ms DESC, b.sha256");

struct BatchRowRead {
  BatchFigures figures;
  qint64 lastResultMs = 0;
};

BatchRowRead batchRowFrom(const QSqlQuery& q) {
  BatchRowRead row;
  row.figures.batch = q.value(0).toString();
  row.figures.fileName = q.value(1).toString();
  row.figures.recordCount = q.value(2).toInt();
  row.figures.registeredMs = q.value(3).toLongLong();
  row.lastResultMs = q.value(4).toLongLong();
  row.figures.target = targetFrom(q, 5);
  return row;
}

}  // namespace

std::optional<LineReport> LineReader::readOpen(QSqlDatabase& db, qint64 nowMs, const LineDay& day, QString* problem) {
  Reader reader(db, problem);
  return inOneSnapshot(db, reader, [&]() -> std::optional<LineReport> {
    LineReport report;
    report.nowMs = nowMs;
    report.day = day;
    auto rows = reader.run(QStringLiteral("SELECT sha256, file_name, record_count, registered_ms, ") + TargetColumns +
                           QStringLiteral(" FROM batches b ORDER BY registered_ms DESC, sha256"));
    if (!rows)
      return std::nullopt;
    QList<BatchFigures> batches;
    while (rows->next()) {
      BatchFigures figures;
      figures.batch = rows->value(0).toString();
      figures.fileName = rows->value(1).toString();
      figures.recordCount = rows->value(2).toInt();
      figures.registeredMs = rows->value(3).toLongLong();
      figures.target = targetFrom(*rows, 4);
      batches.append(figures);
    }
    rows->finish();

    // The batches whose records changed since the last read are counted again; on the first read every batch is new,
    // and the changes count from the store's highest.
    // The highest change read is kept only once every batch that changed is counted again: a read that fails
    // halfway asks for the same changes next time.
    QSet<QString> changed;
    qint64 highest = seenChange_.value_or(-1);
    if (!seenChange_) {
      auto newest = reader.one(QStringLiteral("SELECT COALESCE(MAX(change), -1) FROM records"));
      if (!newest)
        return std::nullopt;
      highest = newest->value(0).toLongLong();
    } else {
      // The rows themselves, few between two reads, rather than grouped: grouped, SQLite walks the index by batch.
      auto changes = reader.run(QStringLiteral("SELECT batch, change FROM records WHERE change > ?"), {*seenChange_});
      if (!changes)
        return std::nullopt;
      while (changes->next()) {
        changed.insert(changes->value(0).toString());
        highest = qMax(highest, changes->value(1).toLongLong());
      }
    }

    // A batch is open while it has records left or a recent result. A batch not counted yet is not shown until it
    // is.
    const qint64 recentSince = nowMs - std::chrono::duration_cast<std::chrono::milliseconds>(RecentActivity).count();
    int counted = 0;
    QSet<QString> listed;
    for (const BatchFigures& figures : std::as_const(batches)) {
      const QString& id = figures.batch;
      listed.insert(id);
      auto known = counted_.find(id);
      if (known == counted_.end() || changed.contains(id)) {
        const bool first = known == counted_.end();
        if (first && counted == CountedPerRead)
          continue;
        counted += first ? 1 : 0;
        const std::optional<int> count = programmedRows(reader, id);
        if (!count)
          return std::nullopt;
        auto last = reader.one(QStringLiteral("SELECT COALESCE(MAX(finished_ms), 0) FROM results WHERE batch = ?"), {id});
        if (!last)
          return std::nullopt;
        known = counted_.insert(id, {*count, last->value(0).toLongLong()});
      }
      if (known->programmed >= figures.recordCount && known->lastResultMs < recentSince)
        continue;
      if (report.batches.size() == OpenBatchesAtMost)
        ++report.openLeftOut;
      else
        report.batches.append(figures);
    }
    counted_.removeIf([&](const auto& entry) { return !listed.contains(entry.key()); });
    seenChange_ = highest;

    const auto seen = benchesSeen(reader);
    if (!seen)
      return std::nullopt;
    // The programmed rows just counted, or counted before and unchanged since.
    for (BatchFigures& figures : report.batches)
      if (!readFigures(reader, figures, *seen, nowMs, day, counted_.value(figures.batch).programmed))
        return std::nullopt;
    if (!readAlarms(reader, report, *seen))
      return std::nullopt;
    auto stations = readStations(reader, nowMs);
    if (!stations)
      return std::nullopt;
    report.stations = *stations;
    return report;
  });
}

std::optional<LineReport> LineReader::readBatch(QSqlDatabase& db, const QString& batch, qint64 nowMs,
                                                const LineDay& day, QString* problem) {
  Reader reader(db, problem);
  return inOneSnapshot(db, reader, [&]() -> std::optional<LineReport> {
    LineReport report;
    report.nowMs = nowMs;
    report.day = day;
    auto row = reader.run(BatchRow + QStringLiteral(" WHERE b.sha256 = ?"), {batch});
    if (!row)
      return std::nullopt;
    if (!row->next())
      return report;
    BatchFigures figures = batchRowFrom(*row).figures;
    row->finish();
    const auto seen = benchesSeen(reader);
    if (!seen || !readFigures(reader, figures, *seen, nowMs, day))
      return std::nullopt;
    report.batches.append(figures);
    return report;
  });
}

std::optional<BatchList> LineReader::readList(QSqlDatabase& db, int page, qint64 nowMs, QString* problem) {
  Reader reader(db, problem);
  return inOneSnapshot(db, reader, [&]() -> std::optional<BatchList> {
    BatchList list;
    list.nowMs = nowMs;
    list.page = qMax(0, page);
    auto count = reader.one(QStringLiteral("SELECT COUNT(*) FROM batches"));
    if (!count)
      return std::nullopt;
    list.batchCount = count->value(0).toInt();
    list.pageCount = (list.batchCount + BatchesPerPage - 1) / BatchesPerPage;
    auto rows = reader.run(BatchRow + NewestFirst + QStringLiteral(" LIMIT %1 OFFSET %2")
                                                        .arg(BatchesPerPage)
                                                        .arg(qint64(list.page) * BatchesPerPage));
    if (!rows)
      return std::nullopt;
    while (rows->next()) {
      const BatchRowRead row = batchRowFrom(*rows);
      list.batches.append({row.figures.batch, row.figures.fileName, row.figures.recordCount, row.figures.registeredMs,
                           row.lastResultMs, {}});
    }
    rows->finish();
    for (BatchSummary& summary : list.batches) {
      const auto counts = recordCounts(reader, summary.batch, summary.recordCount, nowMs);
      if (!counts)
        return std::nullopt;
      summary.records = *counts;
    }
    return list;
  });
}

std::optional<LineReport> readLineReport(QSqlDatabase& db, qint64 nowMs, const LineDay& day, QString* problem) {
  return LineReader().readOpen(db, nowMs, day, problem);
}

LineDay LineDay::of(qint64 nowMs, const QTimeZone& zone) {
  // A day's start in a zone whose clocks skip midnight is the first moment of that day.
  const QDate date = QDateTime::fromMSecsSinceEpoch(nowMs, zone).date();
  return {date.startOfDay(zone).toMSecsSinceEpoch(), date.addDays(1).startOfDay(zone).toMSecsSinceEpoch(), zone.id()};
}

int LineDay::buckets() const {
  const qint64 length = BucketLength.count();
  return int(qMax<qint64>(0, (endMs - startMs + length - 1) / length));
}

}  // namespace strovane
