#include "store/record_store.h"

#include "platform/timer.h"
#include "store/result_journal.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <future>
#include <utility>

namespace strovane {

QString StoreHealth::caption() const {
  QString text;
  if (!heard && problem.isEmpty())
    text = name + QStringLiteral(": opening");
  else if (!reachable)
    text = name + QStringLiteral(" cannot be reached: ") + problem;
  else if (!shared)
    text = name + QStringLiteral(", this bench only");
  else
    text = name + QStringLiteral(": ") + QString::number(benches) + (benches == 1 ? QStringLiteral(" bench") : QStringLiteral(" benches"));
  if (waitingResults > 0)
    text += QStringLiteral("; ") + QString::number(waitingResults) +
            (waitingResults == 1 ? QStringLiteral(" result waits") : QStringLiteral(" results wait")) +
            QStringLiteral(" to be written");
  return text;
}

struct RecordStore::Refreshed {
  QString batch;
  bool everything = false;  // the records are all the store has for the batch, not only what changed
  QList<StoredRecord> records;
  StoreHealth health;
};

// The store's side, on its own thread: the connection, the journal, and the batch open.
class StoreWorker : public QObject {
 public:
  explicit StoreWorker(const StoreSetup& setup) : setup_(setup), journal_(setup.journalPath) {}

  void shutdown() { db_.reset(); }

  QString openBatch(const QByteArray& bytes, const QString& fileName, int recordCount) {
    batch_ = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    fileName_ = fileName;
    recordCount_ = recordCount;
    registered_ = false;
    seen_ = 0;
    if (!ready())
      registerBatch();
    return batch_;
  }

  Claim claim(const ClaimRequest& request) {
    if (const auto problem = ready())
      return unreachable(request, *problem);
    if (batch_.isEmpty())
      return unreachable(request, QStringLiteral("no record file is open"));
    if (!registered_)
      if (const auto problem = registerBatch())
        return unreachable(request, *problem);
    Claim claim = db_->claim(batch_, request);
    if (claim.outcome == Claim::Outcome::Unreachable)
      db_->close();
    return claim;
  }

  void renew(const QString& token) {
    if (!ready() && db_->renew(token))
      db_->close();
  }

  // Into the store, or else into the journal.
  std::pair<WriteOutcome, QString> write(const RunRecord& record) {
    std::optional<QString> problem = ready();
    if (!problem) {
      problem = db_->write(record);
      if (!problem)
        return {WriteOutcome::Stored, {}};
      db_->close();
    }
    if (const auto kept = journal_.append(setup_.location.identity(), record))
      return {WriteOutcome::Lost, *problem + QStringLiteral("; and the result could not be kept in the journal ") +
                                      journal_.path() + QStringLiteral(": ") + *kept};
    return {WriteOutcome::Journaled, *problem};
  }

  RecordStore::Refreshed refresh();

  QList<TraceRow> results(QString* problem) {
    if (const auto unready = ready()) {
      *problem = *unready;
      return {};
    }
    const auto rows = db_->results(batch_, problem);
    if (!rows) {
      db_->close();
      return {};
    }
    return *rows;
  }

 private:
  Claim unreachable(const ClaimRequest& request, const QString& problem) const {
    Claim claim;
    claim.outcome = Claim::Outcome::Unreachable;
    claim.number = request.number;
    claim.rework = request.rework;
    claim.problem = problem;
    return claim;
  }

  // The connection open (opened again after a failure) and the batch registered; or why not.
  std::optional<QString> ready() {
    if (!setup_.locationProblem.isEmpty())
      return setup_.locationProblem;
    if (!db_)
      db_ = std::make_unique<StoreDatabase>(setup_.location, setup_.options);
    if (!db_->isOpen()) {
      if (const auto problem = db_->open())
        return problem;
      registered_ = false;
      seen_ = 0;  // everything again: what changed while it was away is not known
    }
    return std::nullopt;
  }

  std::optional<QString> registerBatch() {
    if (batch_.isEmpty() || registered_)
      return std::nullopt;
    if (const auto problem = db_->registerBatch(batch_, fileName_, recordCount_)) {
      db_->close();
      return problem;
    }
    registered_ = true;
    return std::nullopt;
  }

  StoreSetup setup_;
  std::unique_ptr<StoreDatabase> db_;
  ResultJournal journal_;
  QString batch_;
  QString fileName_;
  int recordCount_ = 0;
  bool registered_ = false;
  qint64 seen_ = 0;
};

RecordStore::Refreshed StoreWorker::refresh() {
  RecordStore::Refreshed refreshed;
  refreshed.batch = batch_;
  StoreHealth& health = refreshed.health;
  health.name = setup_.location.name();
  health.shared = setup_.location.kind == StoreLocation::Kind::PostgreSQL;
  const QString identity = setup_.location.identity();
  auto failed = [&](const QString& problem) {
    if (db_)
      db_->close();
    health.reachable = false;
    health.problem = problem;
    health.waitingResults = journal_.waiting(identity);
    return refreshed;
  };
  if (const auto problem = ready())
    return failed(*problem);
  if (const auto problem = registerBatch())
    return failed(*problem);
  QString problem;
  const std::optional<int> benches = db_->heartbeat(&problem);
  if (!benches)
    return failed(problem);
  health.benches = *benches;
  if (const auto stuck = journal_.drain(identity, [this](const RunRecord& r) { return db_->write(r); }))
    return failed(*stuck);
  if (!batch_.isEmpty()) {
    refreshed.everything = seen_ == 0;
    const auto changes = db_->changesSince(batch_, seen_, &problem);
    if (!changes)
      return failed(problem);
    refreshed.records = changes->records;
    seen_ = changes->seen;
  }
  health.heard = true;
  health.reachable = true;
  health.waitingResults = journal_.waiting(identity);
  return refreshed;
}

RecordStore::RecordStore(const StoreSetup& setup, TimerFactory& timers, QObject* parent)
    : QObject(parent),
      setup_(setup),
      worker_(new StoreWorker(setup)),
      refreshTimer_(timers.create(RefreshEvery)) {
  // A thread of the standard library, with Qt's event loop on it: joining it waits until the thread has ended for
  // good, its thread-local state freed (OpenSSL keeps some for libpq), where QThread::wait() returns before that.
  std::promise<QThread*> started;
  std::future<QThread*> adopted = started.get_future();
  thread_ = std::thread([this, started = std::move(started)]() mutable {
    QEventLoop loop;
    workerLoop_ = &loop;
    QThread::currentThread()->setObjectName(QStringLiteral("record store"));
    started.set_value(QThread::currentThread());
    loop.exec();
    delete worker_;
  });
  worker_->moveToThread(adopted.get());
  connect(refreshTimer_.get(), &Timer::timeout, this, &RecordStore::refresh);
  health_.name = setup_.location.name();
  health_.shared = setup_.location.kind == StoreLocation::Kind::PostgreSQL;
  health_.problem = setup_.locationProblem;
}

RecordStore::~RecordStore() {
  refreshTimer_->stop();
  // The connection is closed on the thread that opened it, after whatever the store is doing now.
  QMetaObject::invokeMethod(worker_, [this] {
    worker_->shutdown();
    workerLoop_->quit();
  }, Qt::BlockingQueuedConnection);
  thread_.join();
}

StoredRecord RecordStore::record(int number) const {
  if (const auto it = records_.find(number); it != records_.end())
    return *it;
  StoredRecord free;
  free.number = number;
  return free;
}

void RecordStore::done() {
  if (--pending_ == 0)
    Q_EMIT idle();
}

void RecordStore::start() {
  refreshTimer_->start();
  refresh();
}

void RecordStore::openBatch(const QByteArray& fileBytes, const QString& fileName, int recordCount) {
  ++pending_;
  batch_.clear();
  QList<int> numbers = std::exchange(records_, {}).keys();
  std::sort(numbers.begin(), numbers.end());
  Q_EMIT changed();
  if (!numbers.isEmpty())
    Q_EMIT recordsChanged(numbers);
  QMetaObject::invokeMethod(worker_, [this, worker = worker_, fileBytes, fileName, recordCount] {
    const QString batch = worker->openBatch(fileBytes, fileName, recordCount);
    QMetaObject::invokeMethod(this, [this, batch] {
      batch_ = batch;
      refresh();
      done();
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

void RecordStore::claim(const ClaimRequest& request) {
  ++pending_;
  QMetaObject::invokeMethod(worker_, [this, worker = worker_, request] {
    const Claim claim = worker->claim(request);
    QMetaObject::invokeMethod(this, [this, claim] {
      if (claim.outcome != Claim::Outcome::Unreachable && claim.batch == batch_) {
        // What the claim saw is the newest word on that record.
        StoredRecord seen = claim.record;
        seen.number = claim.number;
        if (claim.outcome == Claim::Outcome::Claimed) {
          seen.status = StoredRecord::Status::InProgress;
          seen.bench = setup_.options.bench;
        }
        const bool differs = hold(seen);
        Q_EMIT changed();
        if (differs)
          Q_EMIT recordsChanged({claim.number});
      }
      Q_EMIT claimed(claim);
      done();
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

void RecordStore::renew(const QString& token) {
  QMetaObject::invokeMethod(worker_, [worker = worker_, token] { worker->renew(token); }, Qt::QueuedConnection);
}

void RecordStore::write(const RunRecord& record) {
  ++pending_;
  QMetaObject::invokeMethod(worker_, [this, worker = worker_, record] {
    const auto [outcome, problem] = worker->write(record);
    QMetaObject::invokeMethod(this, [this, record, outcome = outcome, problem = problem] {
      Q_EMIT written(record, outcome, problem);
      refresh();
      done();
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

void RecordStore::fetchResults() {
  ++pending_;
  QMetaObject::invokeMethod(worker_, [this, worker = worker_] {
    QString problem;
    const QList<TraceRow> rows = worker->results(&problem);
    QMetaObject::invokeMethod(this, [this, rows, problem] {
      Q_EMIT resultsFetched(rows, problem);
      done();
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

void RecordStore::refresh() {
  // One refresh at a time: a store slow to answer is not asked again and again meanwhile.
  if (refreshing_)
    return;
  refreshing_ = true;
  ++pending_;
  QMetaObject::invokeMethod(worker_, [this, worker = worker_] {
    const Refreshed refreshed = worker->refresh();
    QMetaObject::invokeMethod(this, [this, refreshed] { onRefreshed(refreshed); }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

bool RecordStore::hold(const StoredRecord& record) {
  const auto it = records_.find(record.number);
  if (it == records_.end()) {
    records_.insert(record.number, record);
    return true;
  }
  if (*it == record)
    return false;
  *it = record;
  return true;
}

void RecordStore::onRefreshed(const Refreshed& refreshed) {
  refreshing_ = false;
  QList<int> numbers;
  if (refreshed.batch == batch_) {
    // Everything the store has: a record it has no row for any more is free.
    QHash<int, StoredRecord> before;
    if (refreshed.everything) {
      before = std::exchange(records_, {});
      records_.reserve(refreshed.records.size());
    }
    for (const StoredRecord& r : refreshed.records) {
      const auto held = before.constFind(r.number);
      if (held != before.cend())
        records_.insert(r.number, *held);
      if (hold(r))
        numbers.append(r.number);
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
      if (!records_.contains(it.key()))
        numbers.append(it.key());
    std::sort(numbers.begin(), numbers.end());
  }
  health_ = refreshed.health;
  Q_EMIT changed();
  if (!numbers.isEmpty())
    Q_EMIT recordsChanged(numbers);
  done();
}

}  // namespace strovane

#include "moc_record_store.cpp"
