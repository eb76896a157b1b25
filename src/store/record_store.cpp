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

struct RecordStore::Refreshed {
  QString batch;
  bool everything = false;  // the records are all the store has for the batch, not only what changed
  QList<StoredRecord> records;
  QList<StoredRecord> sameIdentity;  // of other batches, numbered as the batch's records they share an identity with
  StoreHealth health;
  // Results from the journal that the store kept as conflicts: whoever wrote it is told.
  QList<std::pair<RunRecord, WriteOutcome>> conflicts;
};

// The store's side, on its own thread: the connection, the journal's drain, and the batch open. abort() and close()
// are the only calls from another thread. Deleted on its thread, which closes the connection there.
class StoreWorker : public QObject {
 public:
  StoreWorker(const StoreSetup& setup, std::shared_ptr<JournalWriter> writer)
      : setup_(setup),
        db_(std::make_unique<StoreDatabase>(setup.location, setup.options)),
        journal_(setup.journalPath),
        writer_(std::move(writer)) {}

  // Cuts off the call under way, should it wait on the server.
  void abort() { db_->abort(); }
  // From now on nothing connects again: the program is closing.
  void close() {
    closing_ = true;
    db_->abort();
  }

  void openBatch(const QString& batch, const QString& fileName, int recordCount, const IdentitySource& identities) {
    batch_ = batch;
    fileName_ = fileName;
    recordCount_ = recordCount;
    identitySource_ = identities;
    identities_.clear();
    identitiesRegistered_.reset();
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

  // Leave to write `unit` when writing, else a renewal.
  ClaimAnswer check(const QString& token, bool writing, const UnitSerials& unit) {
    ClaimAnswer answer;
    if (const auto problem = ready()) {
      answer.problem = *problem;
      return answer;
    }
    if (writing)
      answer = db_->confirmWriting(token, unit);
    else
      answer.check = db_->renew(token, &answer.problem);
    if (answer.check == ClaimCheck::Unreachable)
      db_->close();
    return answer;
  }

  // Into the store, once the journal has it (or has refused it: `unkept` says why).
  std::pair<WriteOutcome, QString> write(const RunRecord& record, const std::optional<QString>& unkept) {
    std::optional<QString> problem = ready();
    if (!problem) {
      WriteOutcome outcome = WriteOutcome::Stored;
      problem = db_->write(record, &outcome);
      if (!problem) {
        if (!unkept)
          journal_.markWritten(record.token);  // unmarked, it is offered again and changes nothing
        return {outcome, {}};
      }
      db_->close();
    }
    if (unkept)
      return {WriteOutcome::Lost, *problem + QStringLiteral("; and the result could not be kept in the journal ") +
                                      journal_.path() + QStringLiteral(": ") + *unkept};
    return {WriteOutcome::Journaled, *problem};
  }

  QString setTarget(const BatchTarget& target) {
    if (const auto problem = readyForBatch())
      return *problem;
    if (const auto refused = db_->setTarget(batch_, target)) {
      if (!db_->isOpen())
        db_->close();
      return *refused;
    }
    return {};
  }

  QString showSlots(const QList<BenchSlot>& slots) {
    if (const auto problem = ready())
      return *problem;
    if (const auto failed = db_->showSlots(slots)) {
      db_->close();
      return *failed;
    }
    return {};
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

  // `sameIdentityInProgress`: a record of another batch with an identity of this one's was in progress last time.
  RecordStore::Refreshed refresh(bool sameIdentityInProgress);

  std::pair<QJsonObject, QString> line(const LineDay& day) {
    return read([&](QString* problem) { return db_->lineReport(day, problem); });
  }

  std::pair<QJsonObject, QString> batchLine(const QString& batch, const LineDay& day) {
    return read([&](QString* problem) { return db_->batchReport(batch, day, problem); });
  }

  std::pair<QJsonObject, QString> lastResults(const QString& batch, const ResultFilter& filter) {
    return read([&](QString* problem) { return db_->lastResults(batch, filter, problem); });
  }

  std::pair<QJsonObject, QString> batchList(int page) {
    return read([&](QString* problem) { return db_->batchList(page, problem); });
  }

  std::pair<StoreDatabase::BatchResults, QString> batchResults(const QString& batch) {
    if (const auto unready = ready())
      return {{}, *unready};
    QString problem;
    const auto results = db_->batchResults(batch, &problem);
    if (!results) {
      db_->close();
      return {{}, problem};
    }
    return {*results, {}};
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

  // One of the line page's reads, as JSON; why not when the store did not answer it (the connection then closed).
  template <typename Read>
  std::pair<QJsonObject, QString> read(Read reading) {
    if (const auto unready = ready())
      return {{}, *unready};
    QString problem;
    const auto figures = reading(&problem);
    if (!figures) {
      db_->close();
      return {{}, problem};
    }
    return {toJson(*figures), {}};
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
      identitiesRegistered_.reset();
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
    if (batch_.isEmpty())
      return std::nullopt;
    if (!registered_) {
      if (const auto problem = db_->registerBatch(batch_, fileName_, recordCount_)) {
        db_->close();
        return problem;
      }
      registered_ = true;
    }
    return registerIdentities();
  }

  // The identities of the batch's records, a part at a time, so that a large file's first registration never holds
  // a call long. Once they are all there, everything is read again: records of other files that share them show.
  static constexpr int IdentitiesACall = 50000;
  std::optional<QString> registerIdentities() {
    if (!identitySource_)
      return std::nullopt;
    QString problem;
    if (!identitiesRegistered_) {
      identitiesRegistered_ = db_->identitiesRegistered(batch_, &problem);
      if (!identitiesRegistered_) {
        db_->close();
        return problem;
      }
    }
    if (*identitiesRegistered_ >= recordCount_)
      return std::nullopt;
    if (identities_.isEmpty())
      identities_ = identitySource_();
    int registered = *identitiesRegistered_;
    const std::optional<QString> stopped = db_->registerIdentities(batch_, identities_, registered, IdentitiesACall);
    identitiesRegistered_ = registered;
    if (stopped) {
      db_->close();
      return stopped;
    }
    if (registered >= int(identities_.size())) {
      identitiesRegistered_ = recordCount_;
      identities_.clear();
      seen_ = 0;
    }
    return std::nullopt;
  }

  StoreSetup setup_;
  std::unique_ptr<StoreDatabase> db_;  // made before the thread runs, so that abort() may reach it
  std::atomic_bool closing_ = false;
  ResultJournal journal_;
  std::shared_ptr<JournalWriter> writer_;  // whose results in flight the drain leaves to it

  QString batch_;
  QString fileName_;
  int recordCount_ = 0;
  bool registered_ = false;
  IdentitySource identitySource_;
  QList<RecordIdentity> identities_;  // worked out while they are being registered
  std::optional<int> identitiesRegistered_;
  qint64 seen_ = 0;
};

RecordStore::Refreshed StoreWorker::refresh(bool sameIdentityInProgress) {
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
  QString problem;
  if (setup_.options.readOnly) {
    // A reader shows itself to nobody and writes no journal's results: it only reads.
    health.heard = true;
    health.reachable = true;
    return refreshed;
  }
  if (const auto unregistered = registerBatch())
    return failed(*unregistered);
  const std::optional<int> benches = db_->heartbeat(&problem);
  if (!benches)
    return failed(problem);
  health.benches = *benches;
  const auto stuck = journal_.drain(
      identity,
      [&](const RunRecord& r) {
        WriteOutcome outcome = WriteOutcome::Stored;
        const std::optional<QString> unwritten = db_->write(r, &outcome);
        if (!unwritten && outcome != WriteOutcome::Stored)
          refreshed.conflicts.append({r, outcome});
        return unwritten;
      },
      [this](const RunRecord& r) { return writer_->inFlight(r.token); });
  if (stuck)
    return failed(*stuck);
  if (!batch_.isEmpty()) {
    refreshed.everything = seen_ == 0;
    const auto changes = db_->changesSince(batch_, seen_, &problem, sameIdentityInProgress);
    if (!changes)
      return failed(problem);
    refreshed.records = changes->records;
    refreshed.sameIdentity = changes->sameIdentity;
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
      journal_(std::make_shared<JournalWriter>(setup.journalPath)),
      worker_(new StoreWorker(setup, journal_)),
      thread_(std::make_unique<WorkerThread>(QStringLiteral("record store"), worker_)),
      answers_(std::make_shared<AnswerChannel>(this)),
      refreshTimer_(timers.create(RefreshEvery)),
      slotsTimer_(timers.createSingleShot(ShowSlotsAfter)) {
  connect(refreshTimer_.get(), &Timer::timeout, this, &RecordStore::refresh);
  connect(slotsTimer_.get(), &Timer::timeout, this, &RecordStore::writeSlots);
  health_.name = setup_.location.name();
  health_.shared = setup_.location.kind == StoreLocation::Kind::PostgreSQL;
  health_.problem = setup_.locationProblem;
}

RecordStore::~RecordStore() {
  refreshTimer_->stop();
  answers_->unbind();
  // Whatever the store is doing now is cut off, and what is queued after it fails at once (a result waits for the
  // journal, and is kept there); the worker is then deleted on its thread, which closes the connection there. The
  // journal's writer goes after it. Both within CallTimeout in all: should a thread not end in time, the program goes
  // on without it.
  const auto deadline = std::chrono::steady_clock::now() + CallTimeout;
  worker_->close();
  thread_->stop(CallTimeout);
  journal_->stop(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             deadline - std::chrono::steady_clock::now())));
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

namespace {
// Which of two words on records with one identity tells more: a claim live, then a unit bound, then programmed.
int weight(const StoredRecord& r) {
  switch (r.status) {
    case StoredRecord::Status::InProgress:
      return 4;
    case StoredRecord::Status::Unknown:
      return 3;
    case StoredRecord::Status::PartlyWritten:
      return 2;
    case StoredRecord::Status::Programmed:
      return 1;
    case StoredRecord::Status::Free:
      break;
  }
  return 0;
}
}  // namespace

StoredRecord RecordStore::record(int number) const {
  StoredRecord own;
  own.number = number;
  if (const auto it = records_.find(number); it != records_.end())
    own = *it;
  if (own.status != StoredRecord::Status::Free)
    return own;
  // Free here: the state of a record of another file with the same identity, if it has one.
  const auto same = sameIdentity_.find(number);
  if (same == sameIdentity_.end())
    return own;
  const StoredRecord* best = nullptr;
  for (const StoredRecord& r : *same)
    if (weight(r) > 0 && (!best || weight(r) > weight(*best) || (weight(r) == weight(*best) && r.sinceMs > best->sinceMs)))
      best = &r;
  return best ? *best : own;
}

void RecordStore::done() {
  if (--pending_ == 0)
    Q_EMIT idle();
}

void RecordStore::start() {
  refreshTimer_->start();
  refresh();
}

void RecordStore::openBatch(const QByteArray& fileBytes, const QString& fileName, int recordCount,
                            const IdentitySource& identities) {
  batch_ = QString::fromLatin1(QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256).toHex());
  sameIdentity_.clear();
  QList<int> numbers = std::exchange(records_, {}).keys();
  std::sort(numbers.begin(), numbers.end());
  Q_EMIT changed();
  if (!numbers.isEmpty())
    Q_EMIT recordsChanged(numbers);
  QMetaObject::invokeMethod(worker_, [worker = worker_, batch = batch_, fileName, recordCount, identities] {
    worker->openBatch(batch, fileName, recordCount, identities);
  }, Qt::QueuedConnection);
  refresh();
}

void RecordStore::onClaimed(const Claim& claim) {
  if (claim.outcome != Claim::Outcome::Unreachable && claim.outcome != Claim::Outcome::NoneFree && claim.batch == batch_) {
    // What the claim saw is the newest word on that record, or on the one with its identity that refused it.
    StoredRecord seen = claim.record;
    seen.number = claim.number;
    if (claim.outcome == Claim::Outcome::Claimed) {
      seen.status = StoredRecord::Status::InProgress;
      seen.bench = setup_.options.bench;
      seen.sinceMs = claim.serverMs;
    }
    const bool differs = seen.sameIdentityNumber != 0 ? holdSameIdentity(seen) : hold(seen);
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
Claim claimTimedOut(int number, bool rework, quint64 ask) {
  Claim claim;
  claim.number = number;
  claim.rework = rework;
  claim.ask = ask;
  claim.problem = noAnswer();
  return claim;
}
}  // namespace

void RecordStore::claim(const ClaimRequest& request) {
  call<Claim>(
      [request](StoreWorker& w) {
        Claim claim = w.claim(request);
        claim.ask = request.ask;
        return claim;
      },
      [this](const Claim& c) { onClaimed(c); },
      [request] { return claimTimedOut(request.number, request.rework, request.ask); }, giveBackLate(this));
}

void RecordStore::claimNext(const NextClaimRequest& request) {
  call<Claim>(
      [request](StoreWorker& w) {
        Claim claim = w.claimNext(request);
        claim.ask = request.ask;
        return claim;
      },
      [this](const Claim& c) { onClaimed(c); }, [ask = request.ask] { return claimTimedOut(0, false, ask); },
      giveBackLate(this));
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
  call<ClaimAnswer>([token](StoreWorker& w) { return w.check(token, false, {}); },
                    [this, token](const ClaimAnswer& a) { Q_EMIT claimChecked(token, false, a); },
                    [] { return ClaimAnswer{ClaimCheck::Unreachable, noAnswer(), {}}; });
}

void RecordStore::confirmWriting(const QString& token, const UnitSerials& unit) {
  call<ClaimAnswer>([token, unit](StoreWorker& w) { return w.check(token, true, unit); },
                    [this, token](const ClaimAnswer& a) { Q_EMIT claimChecked(token, true, a); },
                    [] { return ClaimAnswer{ClaimCheck::Unreachable, noAnswer(), {}}; });
}

void RecordStore::write(const RunRecord& record) {
  // The journal first, at once and on a thread of its own. The store's worker takes the result in the order asked
  // (a claim asked for after it comes after it) and writes it once the journal has answered, waiting for it at most
  // JournalWriter::AppendTimeout; the journal's drain leaves it alone meanwhile.
  const JournalWriter::Kept kept = journal_->append(setup_.location.identity(), record);
  using Written = std::pair<WriteOutcome, QString>;
  call<Written>(
      [record, kept, writer = journal_](StoreWorker& w) {
        const Written written = w.write(record, JournalWriter::waitFor(kept));
        writer->done(record.token);
        return written;
      },
      [this, record](const Written& w) {
        Q_EMIT written(record, w.first, w.second);
        refresh();
      },
      [kept] {
        if (const auto unkept = JournalWriter::waitFor(kept, std::chrono::milliseconds(0)))
          return Written{WriteOutcome::Lost, noAnswer() + QStringLiteral(", and the journal: ") + *unkept};
        return Written{WriteOutcome::Journaled, noAnswer()};
      });
}

void RecordStore::setTarget(const BatchTarget& target) {
  call<QString>([target](StoreWorker& w) { return w.setTarget(target); },
                [this](const QString& problem) { Q_EMIT targetSet(problem); }, [] { return noAnswer(); });
}

void RecordStore::resolve(const Resolution& resolution) {
  call<QString>([resolution](StoreWorker& w) { return w.resolve(resolution); },
                [this, resolution](const QString& problem) {
                  Q_EMIT resolved(resolution, problem);
                  refresh();
                },
                [] { return noAnswer(); });
}

void RecordStore::showSlots(const QList<BenchSlot>& slots) {
  slotsHeld_ = slots;
  if (!writingSlots_ && !slotsTimer_->isActive() && slotsHeld_ != slotsInStore_)
    slotsTimer_->start();
}

void RecordStore::flushSlots() {
  flushing_ = true;
  if (writingSlots_)
    return;  // its answer writes what is held now
  slotsTimer_->stop();
  writeSlots();
}

void RecordStore::writeSlots() {
  if (writingSlots_)
    return;
  if (!slotsHeld_ || slotsHeld_ == slotsInStore_) {
    if (std::exchange(flushing_, false))
      Q_EMIT slotsFlushed({});
    return;
  }
  writingSlots_ = true;
  const QList<BenchSlot> slots = *slotsHeld_;
  call<QString>([slots](StoreWorker& w) { return w.showSlots(slots); },
                [this, slots](const QString& problem) {
                  writingSlots_ = false;
                  if (!problem.isEmpty()) {
                    slotsInStore_.reset();  // written again once a refresh reaches the store
                    if (std::exchange(flushing_, false))
                      Q_EMIT slotsFlushed(problem);
                    return;
                  }
                  slotsInStore_ = slots;
                  if (flushing_)
                    writeSlots();
                  else if (slotsHeld_ != slotsInStore_)
                    slotsTimer_->start();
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
  using Fetched = std::pair<StoreDatabase::BatchResults, QString>;
  call<Fetched>([batch](StoreWorker& w) { return w.batchResults(batch); },
                [this, batch](const Fetched& f) { Q_EMIT batchResultsFetched(batch, f.first, f.second); },
                [] { return Fetched{{}, noAnswer()}; });
}

void RecordStore::readLine(const LineDay& day) {
  using Read = std::pair<QJsonObject, QString>;
  call<Read>([day](StoreWorker& w) { return w.line(day); },
             [this](const Read& r) { Q_EMIT lineRead(r.first, r.second); },
             [] { return Read{{}, noAnswer()}; });
}

void RecordStore::readBatch(const QString& batch, const LineDay& day) {
  using Read = std::pair<QJsonObject, QString>;
  call<Read>([batch, day](StoreWorker& w) { return w.batchLine(batch, day); },
             [this, batch](const Read& r) { Q_EMIT batchRead(batch, r.first, r.second); },
             [] { return Read{{}, noAnswer()}; });
}

void RecordStore::readLastResults(const QString& batch, const ResultFilter& filter) {
  using Read = std::pair<QJsonObject, QString>;
  call<Read>([batch, filter](StoreWorker& w) { return w.lastResults(batch, filter); },
             [this, batch, filter](const Read& r) { Q_EMIT lastResultsRead(batch, filter, r.first, r.second); },
             [] { return Read{{}, noAnswer()}; });
}

void RecordStore::readBatchList(int page) {
  using Read = std::pair<QJsonObject, QString>;
  call<Read>([page](StoreWorker& w) { return w.batchList(page); },
             [this, page](const Read& r) { Q_EMIT batchListRead(page, r.first, r.second); },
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
  // A record of another file in progress here may have had its lease run out without a change to read.
  const bool watched = std::any_of(sameIdentity_.cbegin(), sameIdentity_.cend(), [](const auto& records) {
    return std::any_of(records.cbegin(), records.cend(),
                       [](const StoredRecord& r) { return r.status == StoredRecord::Status::InProgress; });
  });
  call<Refreshed>([watched](StoreWorker& w) { return w.refresh(watched); },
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

bool RecordStore::holdSameIdentity(const StoredRecord& record) {
  const StoredRecord before = this->record(record.number);
  sameIdentity_[record.number].insert(record.sameIdentityBatch + QLatin1Char(':') + QString::number(record.sameIdentityNumber),
                                      record);
  return !(this->record(record.number) == before);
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
    QHash<int, QHash<QString, StoredRecord>> sameBefore;
    if (refreshed.everything) {
      before = std::exchange(records_, {});
      records_.reserve(refreshed.records.size());
      sameBefore = std::exchange(sameIdentity_, {});
    }
    for (const StoredRecord& r : refreshed.records) {
      const auto held = before.constFind(r.number);
      if (held != before.cend())
        records_.insert(r.number, *held);
      if (hold(r))
        numbers.append(r.number);
    }
    for (const StoredRecord& r : refreshed.sameIdentity)
      if (holdSameIdentity(r))
        numbers.append(r.number);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
      if (!records_.contains(it.key()))
        numbers.append(it.key());
    for (auto it = sameBefore.cbegin(); it != sameBefore.cend(); ++it)
      if (!sameIdentity_.contains(it.key()))
        numbers.append(it.key());
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  }
  health_ = refreshed.health;
  if (health_.reachable && !writingSlots_ && !slotsTimer_->isActive() && slotsHeld_ != slotsInStore_)
    writeSlots();
  Q_EMIT changed();
  if (!numbers.isEmpty())
    Q_EMIT recordsChanged(numbers);
  for (const auto& [record, outcome] : refreshed.conflicts)
    Q_EMIT lateConflict(record, outcome);
}

}  // namespace strovane

#include "moc_record_store.cpp"
