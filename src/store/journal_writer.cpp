#include "store/journal_writer.h"

#include "platform/timer.h"
#include "platform/worker_thread.h"
#include "store/result_journal.h"

namespace strovane {

namespace {
// The journal's side, on its own thread: one append after another, in the order asked.
class JournalWorker : public QObject {
 public:
  explicit JournalWorker(const QString& path) : journal_(path) {}
  std::optional<QString> append(const QString& store, const RunRecord& record) { return journal_.append(store, record); }

 private:
  ResultJournal journal_;
};
}  // namespace

JournalWriter::JournalWriter(const QString& path, TimerFactory& timers, QObject* parent)
    : QObject(parent),
      timers_(timers),
      worker_(new JournalWorker(path)),
      thread_(std::make_unique<WorkerThread>(QStringLiteral("result journal"), worker_)),
      answers_(std::make_shared<AnswerChannel>(this)) {}

JournalWriter::~JournalWriter() {
  answers_->unbind();
  // A result handed over just before the program closes is on disk before it ends, unless the disk hangs.
  thread_->stop(AppendTimeout);
}

void JournalWriter::append(const QString& store, const RunRecord& record) {
  const quint64 id = ++lastId_;
  std::shared_ptr<Timer> timer = timers_.createSingleShot(AppendTimeout);
  connect(timer.get(), &Timer::timeout, this, [this, id] {
    answer(id, QStringLiteral("the journal did not answer within %1 s")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(AppendTimeout).count()));
  });
  waiting_.insert(id, {record, timer});
  timer->start();
  // The answer comes back through the channel, which drops it should this writer have gone meanwhile.
  QMetaObject::invokeMethod(worker_, [this, worker = static_cast<JournalWorker*>(worker_), answers = answers_, id, store, record] {
    const std::optional<QString> problem = worker->append(store, record);
    answers->post([this, id, problem] { answer(id, problem); });
  }, Qt::QueuedConnection);
}

void JournalWriter::answer(quint64 id, const std::optional<QString>& problem) {
  const auto it = waiting_.find(id);
  if (it == waiting_.end())
    return;  // answered already (in time, or as late)
  const RunRecord record = it->record;
  waiting_.erase(it);
  Q_EMIT appended(record, problem);
}

}  // namespace strovane

#include "moc_journal_writer.cpp"
