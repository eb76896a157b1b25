/*
 * Serves the line server's on-demand pages from the record store, one store read at a time, with
 * kept answers. Each ask builds a Wanted whose key names it in one of two KeptAnswers: exports_
 * for CSV exports, reads_ for the rest. answer returns a kept body at once and queues a fresh read
 * once it has aged past its keep time. want queues distinct requests up to WaitingAtMost, next
 * starts the first while none is in flight, and each store signal completes reading_ only if it
 * matches. The kept body is stored and the next read begins.
 */
#include "cli/line_page_reads.h"

#include "platform/clock.h"
#include "store/record_store.h"
#include "store/trace_export.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

namespace strovane::cli {

// Batch keys carry a prefix while Export keys are the bare batch ID; the two live in different
// KeptAnswers. Results joins batch, bench and result with 0x1f, so bench "" with result "pass"
// differs from bench "pass" with result "".
QString LinePageReads::Wanted::key() const {
  switch (kind) {
    case Kind::Batch:
      return QStringLiteral("batch:") + batch;
    case Kind::List:
      return QStringLiteral("list:") + QString::number(page);
    case Kind::Export:
      return batch;
    case Kind::Results:
      // A bench's name may hold anything but the separator's control character, which no form sends.
      return QStringLiteral("results:") + batch + QChar(0x1f) + filter.bench + QChar(0x1f) + filter.result;
  }
  return {};
}

LinePageReads::LinePageReads(RecordStore& store, const Clock& clock, std::function<LineDay()> today,
                             const QTimeZone& zone, QObject* parent)
    : QObject(parent), store_(store), clock_(clock), today_(std::move(today)), zone_(zone) {
  connect(&store_, &RecordStore::batchRead, this, &LinePageReads::onBatchRead);
  connect(&store_, &RecordStore::batchListRead, this, &LinePageReads::onBatchListRead);
  connect(&store_, &RecordStore::lastResultsRead, this, &LinePageReads::onLastResultsRead);
  connect(&store_, &RecordStore::batchResultsFetched, this, &LinePageReads::onResultsFetched);
  connect(&table_, &QFutureWatcher<QByteArray>::finished, this, &LinePageReads::onTableMade);
}

// Waits for a CSV build still running, so no build outlives the object.
LinePageReads::~LinePageReads() { table_.waitForFinished(); }

qint64 LinePageReads::nowMs() const { return clock_.localNow().toMSecsSinceEpoch(); }

LineServer::OnDemand LinePageReads::answer(KeptAnswers& kept, const Wanted& wanted, std::chrono::milliseconds keepFor) {
  using State = LineServer::OnDemand::State;
  const qint64 now = nowMs();
  // A kept answer is served even when stale. If its age has reached keepFor, a new read is queued
  // as well. E.g. keepFor 5000 ms, made at 1000, now 7000: age 6000, so a read is queued and the
  // old body still returned.
  if (const auto answer = kept.ask(wanted.key(), now)) {
    if (now - answer->madeMs >= keepFor.count())
      want(wanted);  // this one meanwhile
    if (answer->missing)
      return {State::Missing, {}};
    return {State::Ready, answer->body};
  }
  // Nothing kept yet: Reading when the request is queued or already in flight, Busy when the queue
  // is full.
  return {want(wanted) ? State::Reading : State::Busy, {}};
}

LineServer::OnDemand LinePageReads::batch(const QString& id) {
  Wanted wanted;
  wanted.batch = id;
  return answer(reads_, wanted, KeepFor);
}

LineServer::OnDemand LinePageReads::batchList(int page) {
  Wanted wanted;
  wanted.kind = Kind::List;
  wanted.page = page;
  return answer(reads_, wanted, KeepFor);
}

LineServer::OnDemand LinePageReads::results(const QString& id, const QString& bench, const QString& result) {
  Wanted wanted;
  wanted.kind = Kind::Results;
  wanted.batch = id;
  wanted.filter = {bench, result};
  return answer(reads_, wanted, KeepFor);
}

LineServer::OnDemand LinePageReads::exportOf(const QString& id) {
  Wanted wanted;
  wanted.kind = Kind::Export;
  wanted.batch = id;
  return answer(exports_, wanted, ExportEvery);
}

// For each batch in a line read, the export's figures are the record count and the first of the
// last results. A new export is queued when none is kept, or when these figures changed and the
// kept export is at least ExportEvery old.
void LinePageReads::lineRead(const QJsonObject& line) {
  const qint64 now = nowMs();
  for (const QJsonValue& value : line.value(QStringLiteral("batches")).toArray()) {
    const QJsonObject batch = value.toObject();
    Wanted wanted;
    wanted.kind = Kind::Export;
    wanted.batch = batch.value(QStringLiteral("batch")).toString();
    wanted.figures = QJsonDocument(QJsonArray{batch.value(QStringLiteral("records")),
                                              batch.value(QStringLiteral("lastResults")).toArray().first()})
                         .toJson(QJsonDocument::Compact);
    const KeptAnswers::Answer* made = exports_.find(wanted.key());
    if (!made || (made->figures != wanted.figures && now - made->madeMs >= ExportEvery.count()))
      want(wanted);
  }
}

bool LinePageReads::want(const Wanted& wanted) {
  const QString key = wanted.key();
  // Kind is compared as well as key, since an Export key is the bare batch ID and could equal
  // another kind's key. A request already in flight or waiting is not queued again.
  if (reading_ && reading_->kind == wanted.kind && reading_->key() == key)
    return true;
  for (const Wanted& w : std::as_const(waiting_))
    if (w.kind == wanted.kind && w.key() == key)
      return true;
  // A full queue refuses the request; answer reports it as Busy.
  if (waiting_.size() >= WaitingAtMost)
    return false;
  waiting_.append(wanted);
  next();
  return true;
}

void LinePageReads::next() {
  if (reading_ || waiting_.isEmpty())
    return;
  // Only one store read is in flight; the rest wait in order.
  reading_ = waiting_.takeFirst();
  switch (reading_->kind) {
    case Kind::Batch:
      store_.readBatch(reading_->batch, today_());
      return;
    case Kind::List:
      store_.readBatchList(reading_->page);
      return;
    case Kind::Export:
      store_.fetchResultsOf(reading_->batch);
      return;
    case Kind::Results:
      store_.readLastResults(reading_->batch, reading_->filter);
      return;
  }
}

void LinePageReads::done(const Wanted& wanted, const QByteArray& body, bool missing) {
  KeptAnswers& kept = wanted.kind == Kind::Export ? exports_ : reads_;
  // A missing answer keeps an empty body. The figures are kept so lineRead can tell whether an
  // export is out of date.
  kept.keep(wanted.key(), {missing ? QByteArray() : body, nowMs(), wanted.figures, missing}, nowMs());
}

void LinePageReads::onBatchRead(const QString& batch, const QJsonObject& line, const QString& problem) {
  // A signal that does not match the read in flight is ignored.
  if (!reading_ || reading_->kind != Kind::Batch || reading_->batch != batch)
    return;
  const Wanted wanted = *std::exchange(reading_, std::nullopt);
  // A store that did not answer leaves nothing kept: the next ask reads again.
  if (problem.isEmpty()) {
    // A line holding no batches is kept as missing.
    const bool missing = line.value(QStringLiteral("batches")).toArray().isEmpty();
    const QJsonObject page{{QStringLiteral("store"), QJsonObject{{QStringLiteral("heard"), true},
                                                                 {QStringLiteral("reachable"), true}}},
                           {QStringLiteral("line"), line}};
    done(wanted, QJsonDocument(page).toJson(QJsonDocument::Compact), missing);
  }
  next();
}

void LinePageReads::onBatchListRead(int page, const QJsonObject& list, const QString& problem) {
  if (!reading_ || reading_->kind != Kind::List || reading_->page != page)
    return;
  const Wanted wanted = *std::exchange(reading_, std::nullopt);
  if (problem.isEmpty()) {
    QJsonObject inZone = list;  // its times are shown in the line's zone, as every other
    inZone.insert(QStringLiteral("timeZone"), QString::fromLatin1(zone_.id()));
    done(wanted, QJsonDocument(inZone).toJson(QJsonDocument::Compact), false);
  }
  next();
}

void LinePageReads::onLastResultsRead(const QString& batch, const ResultFilter& filter, const QJsonObject& results,
                                      const QString& problem) {
  // The filter must match on both bench and result.
  if (!reading_ || reading_->kind != Kind::Results || reading_->batch != batch || reading_->filter.bench != filter.bench ||
      reading_->filter.result != filter.result)
    return;
  const Wanted wanted = *std::exchange(reading_, std::nullopt);
  if (problem.isEmpty())
    done(wanted, QJsonDocument(results).toJson(QJsonDocument::Compact), false);
  next();
}

void LinePageReads::onResultsFetched(const QString& batch, const StoreDatabase::BatchResults& results,
                                     const QString& problem) {
  if (!reading_ || reading_->kind != Kind::Export || reading_->batch != batch)
    return;
  // A store problem keeps nothing, so the next ask reads again. A batch not found is kept as
  // missing.
  if (!problem.isEmpty() || !results.found) {
    const Wanted wanted = *std::exchange(reading_, std::nullopt);
    if (problem.isEmpty())
      done(wanted, {}, true);
    next();
    return;
  }
  // The server has no record file: a record never run is listed by its number alone.
  table_.setFuture(QtConcurrent::run([rows = results.rows, count = results.recordCount, zone = zone_] {
    return trace_export::csv(trace_export::rows(rows, count, zone, [](int) { return QString(); }));
  }));
}

void LinePageReads::onTableMade() {
  // Ignores a finished build when no export is in flight.
  if (!reading_ || reading_->kind != Kind::Export)
    return;
  const Wanted wanted = *std::exchange(reading_, std::nullopt);
  done(wanted, table_.result(), false);
  next();
}

}  // namespace strovane::cli

#include "moc_line_page_reads.cpp"
