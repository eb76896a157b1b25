#include "store/record_store.h"

#include "platform/timer.h"
#include "platform/worker_thread.h"
#include "store/line_report_json.h"
#include "store/result_journal.h"

#include <QCryptographicHash>

#include <algorithm>
#include <atomic>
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

// The store's side, on its own thread: the connection, the journal's drain, and the batch open. abort() and close()
// are the only calls from another thread. Deleted on its thread, which closes the connection there.
class StoreWorker : public QObject {
 public:
  explicit StoreWorker(const StoreSetup& setup)
      : setup_(setup), db_(std::make_unique<StoreDatabase>(setup.location, setup.options)), journal_(setup.journalPath) {}

  // Cuts off the call under way, should it wait on the server.
  void abort() { db_->abort(); }
  // From now on nothing connects again: the program is closing.
  void close() {
    closing_ = true;
    db_->abort();
  }

  void openBatch(const QString& batch, const QString& fileName, int recordCount) {
    batch_ = batch;
    fileName_ = fileName;
    recordCount_ = recordCount;
    registered_ = false;
    seen_ = 0;
  }

  Claim claim(const ClaimRequest& request) {
    Claim refused;
    refused.number = request.number;
    refused.rework = request.rework;
    if (const auto problem = readyForBatch())
      return unreachable(refused, *problem);
    return kept(db_->claim(batch_, request));
  }

  Claim claimNext(const NextClaimRequest& request) {
    Claim refused;
    if (const auto problem = readyForBatch())
      return unreachable(refused, *problem);
    return kept(db_->claimNext(batch_, request));
  }

  std::pair<ClaimCheck, QString> check(const QString& token, bool writing) {
    if (const auto problem = ready())
      return {ClaimCheck::Unreachable, *problem};
    QString problem;
    const ClaimCheck answer = writing ? db_->confirmWriting(token, &problem) : db_->renew(token, &problem);
    if (answer == ClaimCheck::Unreachable)
      db_->close();
    return {answer, problem};
  }

  // Into the store, once the journal has it (or has refused it: `unkept` says why).
  std::pair<WriteOutcome, QString> write(const RunRecord& record, const std::optional<QString>& unkept) {
    std::optional<QString> problem = ready();
    if (!problem) {
      bool conflict = false;
      problem = db_->write(record, &conflict);
      if (!problem) {
        if (!unkept)
          journal_.markWritten(record.token);  // unmarked, it is offered again and changes nothing
        return {conflict ? WriteOutcome::Conflict : WriteOutcome::Stored, {}};
      }
      db_->close();
    }
    if (unkept)
      return {WriteOutcome::Lost, *problem + QStringLiteral("; and the result could not be kept in the journal ") +
                                      journal_.path() + QStringLiteral(": ") + *unkept};
    return {WriteOutcome::Journaled, *problem};
  }

  QString resolve(const Resolution& resolution) {
    if (const auto problem = ready())
      return *problem;
    if (const auto refused = db_->resolve(resolution)) {
      if (!db_->isOpen())
        db_->close();
      return *refused;
    }
    return {};
  }

  RecordStore::Refreshed refresh();

  std::pair<QJsonObject, QString> line(qint64 dayStartMs) {
    if (const auto unready = ready())
      return {{}, *unready};
    QString problem;
    const auto report = db_->lineReport(dayStartMs, &problem);
    if (!report) {
      db_->close();
      return {{}, problem};
    }
    return {toJson(*report), {}};
  }

  std::pair<QList<TraceRow>, QString> results() { return resultsOf(batch_); }

  std::pair<QList<TraceRow>, QString> resultsOf(const QString& batch) {
    if (const auto unready = ready())
      return {{}, *unready};
    QString problem;
    const auto rows = db_->results(batch, &problem);
    if (!rows) {
      db_->close();
      return {{}, problem};
    }
    return {*rows, {}};
  }

 private:
  static Claim unreachable(Claim claim, const QString& problem) {
    claim.outcome = Claim::Outcome::Unreachable;
    claim.problem = problem;
    return claim;
  }

  Claim kept(const Claim& claim) {
    if (claim.outcome == Claim::Outcome::Unreachable)
      db_->close();
    return claim;
  }

  // The connection open (opened again after a failure); or why not.
  std::optional<QString> ready() {
    if (!setup_.locationProblem.isEmpty())
      return setup_.locationProblem;
    if (closing_)
      return QStringLiteral("the program is closing");
    if (!db_->isOpen()) {
      if (const auto problem = db_->open())
        return problem;
      registered_ = false;
      seen_ = 0;  // everything again: what changed while it was away is not known
    }
    return std::nullopt;
  }

  // And the batch open registered.
  std::optional<QString> readyForBatch() {
    if (const auto problem = ready())
      return problem;
    if (batch_.isEmpty())
      return QStringLiteral("no record file is open");
    return registerBatch();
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
  std::unique_ptr<StoreDatabase> db_;  // made before the thread runs, so that abort() may reach it
  std::atomic_bool closing_ = false;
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

namespace {
QString noAnswer() {
  return QStringLiteral("the record store did not answer within %1 s")
      .arg(std::chrono::duration_cast<std::chrono::seconds>(RecordStore::CallTimeout).count());
}
}  // namespace

RecordStore::RecordStore(const StoreSetup& setup, TimerFactory& timers, QObject* parent)
    : QObject(parent),
      setup_(setup),
      timers_(timers),
      worker_(new StoreWorker(setup)),
      thread_(std::make_unique<WorkerThread>(QStringLiteral("record store"), worker_)),
      answers_(std::make_shared<AnswerChannel>(this)),
      journal_(std::make_unique<JournalWriter>(setup.journalPath, timers)),
      refreshTimer_(timers.create(RefreshEvery)) {
  connect(refreshTimer_.get(), &Timer::timeout, this, &RecordStore::refresh);
  connect(journal_.get(), &JournalWriter::appended, this, &RecordStore::onJournaled);
  health_.name = setup_.location.name();
  health_.shared = setup_.location.kind == StoreLocation::Kind::PostgreSQL;
  health_.problem = setup_.locationProblem;
}

RecordStore::~RecordStore() {
  refreshTimer_->stop();
  answers_->unbind();
  // Whatever the store is doing now is cut off, and what is queued after it fails at once; the worker is then deleted
  // on its thread, which closes the connection there. Should the thread not end in time, the program goes on without
  // it. The journal's writer, taken down after, keeps what was handed to it.
  worker_->close();
  thread_->stop(CallTimeout);
}

template <typename Answer>
void RecordStore::call(std::function<Answer(StoreWorker&)> work, std::function<void(const Answer&)> answered,
                       std::function<Answer()> timedOut, std::function<void(const Answer&)> late) {
  const quint64 id = ++lastCall_;
  ++pending_;
  std::shared_ptr<Timer> timer = timers_.createSingleShot(CallTimeout);
  connect(timer.get(), &Timer::timeout, this, [this, id, answered, timedOut] {
    callTimers_.remove(id);
    worker_->abort();
    answered(timedOut());
    done();
  });
  callTimers_.insert(id, timer);
  timer->start();
  QMetaObject::invokeMethod(worker_, [this, worker = worker_, answers = answers_, id, work, answered, late] {
    const Answer answer = work(*worker);
    answers->post([this, id, answer, answered, late] {
      if (callTimers_.remove(id) == 0) {  // answered as timed out already
        if (late)
          late(answer);
        return;
      }
      answered(answer);
      done();
    });
  }, Qt::QueuedConnection);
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
  batch_ = QString::fromLatin1(QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256).toHex());
  QList<int> numbers = std::exchange(records_, {}).keys();
  std::sort(numbers.begin(), numbers.end());
  Q_EMIT changed();
  if (!numbers.isEmpty())
    Q_EMIT recordsChanged(numbers);
  QMetaObject::invokeMethod(worker_, [worker = worker_, batch = batch_, fileName, recordCount] {
    worker->openBatch(batch, fileName, recordCount);
  }, Qt::QueuedConnection);
  refresh();
}

void RecordStore::onClaimed(const Claim& claim) {
  if (claim.outcome != Claim::Outcome::Unreachable && claim.outcome != Claim::Outcome::NoneFree && claim.batch == batch_) {
    // What the claim saw is the newest word on that record.
    StoredRecord seen = claim.record;
    seen.number = claim.number;
    if (claim.outcome == Claim::Outcome::Claimed) {
      seen.status = StoredRecord::Status::InProgress;
      seen.bench = setup_.options.bench;
      seen.sinceMs = claim.serverMs;
    }
    const bool differs = hold(seen);
    Q_EMIT changed();
    if (differs)
      Q_EMIT recordsChanged({claim.number});
  }
  Q_EMIT claimed(claim);
}

namespace {
// A claim granted after its caller stopped waiting is given back at once.
std::function<void(const Claim&)> giveBackLate(RecordStore* store) {
  return [store](const Claim& claim) {
    if (claim.outcome == Claim::Outcome::Claimed)
      store->release(claim);
  };
}
Claim claimTimedOut(int number, bool rework) {
  Claim claim;
  claim.number = number;
  claim.rework = rework;
  claim.problem = noAnswer();
  return claim;
}
}  // namespace

void RecordStore::claim(const ClaimRequest& request) {
  call<Claim>([request](StoreWorker& w) { return w.claim(request); }, [this](const Claim& c) { onClaimed(c); },
              [request] { return claimTimedOut(request.number, request.rework); }, giveBackLate(this));
}

void RecordStore::claimNext(const NextClaimRequest& request) {
  call<Claim>([request](StoreWorker& w) { return w.claimNext(request); }, [this](const Claim& c) { onClaimed(c); },
              [] { return claimTimedOut(0, false); }, giveBackLate(this));
}

void RecordStore::release(const Claim& claim) {
  RunRecord released;
  released.token = claim.token;
  released.batch = claim.batch;
  released.number = claim.number;
  released.bench = setup_.options.bench;
  released.result = RunRecord::Result::Released;
  write(released);
}

void RecordStore::renew(const QString& token) {
  using Checked = std::pair<ClaimCheck, QString>;
  call<Checked>([token](StoreWorker& w) { return w.check(token, false); },
                [this, token](const Checked& c) { Q_EMIT claimChecked(token, false, c.first, c.second); },
                [] { return Checked{ClaimCheck::Unreachable, noAnswer()}; });
}

void RecordStore::confirmWriting(const QString& token) {
  using Checked = std::pair<ClaimCheck, QString>;
  call<Checked>([token](StoreWorker& w) { return w.check(token, true); },
                [this, token](const Checked& c) { Q_EMIT claimChecked(token, true, c.first, c.second); },
                [] { return Checked{ClaimCheck::Unreachable, noAnswer()}; });
}

void RecordStore::write(const RunRecord& record) {
  // The journal first, at once and on a thread of its own; the store is asked once the result is on disk (or the
  // journal has said why not).
  ++pending_;
  journal_->append(setup_.location.identity(), record);
}

void RecordStore::onJournaled(const RunRecord& record, const std::optional<QString>& unkept) {
  using Written = std::pair<WriteOutcome, QString>;
  call<Written>([record, unkept](StoreWorker& w) { return w.write(record, unkept); },
                [this, record](const Written& w) {
                  Q_EMIT written(record, w.first, w.second);
                  refresh();
                },
                [unkept] {
                  if (!unkept)
                    return Written{WriteOutcome::Journaled, noAnswer()};
                  return Written{WriteOutcome::Lost, noAnswer() + QStringLiteral(", and the journal did not keep the result: ") + *unkept};
                });
  done();  // the journal's part
}

void RecordStore::resolve(const Resolution& resolution) {
  call<QString>([resolution](StoreWorker& w) { return w.resolve(resolution); },
                [this, resolution](const QString& problem) {
                  Q_EMIT resolved(resolution, problem);
                  refresh();
                },
                [] { return noAnswer(); });
}

void RecordStore::fetchResults() {
  using Fetched = std::pair<QList<TraceRow>, QString>;
  call<Fetched>([](StoreWorker& w) { return w.results(); },
                [this](const Fetched& f) { Q_EMIT resultsFetched(f.first, f.second); },
                [] { return Fetched{{}, noAnswer()}; });
}

void RecordStore::fetchResultsOf(const QString& batch) {
  using Fetched = std::pair<QList<TraceRow>, QString>;
  call<Fetched>([batch](StoreWorker& w) { return w.resultsOf(batch); },
                [this, batch](const Fetched& f) { Q_EMIT batchResultsFetched(batch, f.first, f.second); },
                [] { return Fetched{{}, noAnswer()}; });
}

void RecordStore::readLine(qint64 dayStartMs) {
  using Read = std::pair<QJsonObject, QString>;
  call<Read>([dayStartMs](StoreWorker& w) { return w.line(dayStartMs); },
             [this](const Read& r) { Q_EMIT lineRead(r.first, r.second); },
             [] { return Read{{}, noAnswer()}; });
}

void RecordStore::refresh() {
  // One refresh at a time: a store slow to answer is not asked again and again meanwhile; one not answering is not
  // asked again until it has answered the last time. One asked for meanwhile (a batch opened) follows it.
  if (refreshing_) {
    refreshAgain_ = true;
    return;
  }
  refreshing_ = true;
  call<Refreshed>([](StoreWorker& w) { return w.refresh(); },
                  [this](const Refreshed& r) {
                    refreshing_ = false;
                    onRefreshed(r);
                    if (std::exchange(refreshAgain_, false))
                      refresh();
                  },
                  [this] {
                    Refreshed r;
                    r.batch = QStringLiteral("-");  // nothing read
                    r.health = health_;
                    r.health.reachable = false;
                    r.health.problem = noAnswer();
                    return r;
                  },
                  [this](const Refreshed& r) {
                    refreshing_ = false;
                    onRefreshed(r);
                    if (std::exchange(refreshAgain_, false))
                      refresh();
                  });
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
}

}  // namespace strovane

#include "moc_record_store.cpp"
