/*
 * Moves each result append off the caller's thread: append() queues the write to a JournalWorker
 * that owns the ResultJournal and hands back a shared future of its outcome. waitFor() waits on
 * that future within a bound. The mutex-guarded token set records which results are still being
 * written, until done() clears them.
 */
#include "store/journal_writer.h"

#include "platform/worker_thread.h"
#include "store/result_journal.h"

#include <QObject>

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

JournalWriter::JournalWriter(const QString& path)
    : worker_(new JournalWorker(path)), thread_(std::make_unique<WorkerThread>(QStringLiteral("result journal"), worker_)) {}

JournalWriter::~JournalWriter() { stop(AppendTimeout); }

void JournalWriter::stop(std::chrono::milliseconds bound) { thread_->stop(bound); }

JournalWriter::Kept JournalWriter::append(const QString& store, const RunRecord& record) {
  {
    const std::lock_guard lock(mutex_);
    // The token is marked before the write is queued, so inFlight() reports it from the moment
    // append() returns.
    inFlight_.insert(record.token);
  }
  // Shared so that the queued lambda stays copyable; if the lambda is destroyed unrun, the promise
  // breaks and get() throws future_error.
  auto promise = std::make_shared<std::promise<std::optional<QString>>>();
  Kept kept = promise->get_future().share();
  QMetaObject::invokeMethod(worker_, [worker = static_cast<JournalWorker*>(worker_), promise, store, record] {
    promise->set_value(worker->append(store, record));
  }, Qt::QueuedConnection);
  return kept;
}

std::optional<QString> JournalWriter::waitFor(const Kept& kept, std::chrono::milliseconds bound) {
  // The bound is truncated to whole seconds in the message: the default 5000 ms reads "5 s", and
  // 1500 ms would read "1 s".
  if (kept.wait_for(bound) != std::future_status::ready)
    return QStringLiteral("the journal did not answer within %1 s")
        .arg(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
  try {
    return kept.get();
  } catch (const std::future_error&) {  // the journal's thread was taken down before it got to it
    return QStringLiteral("the journal was closed before it kept the result");
  }
}

void JournalWriter::done(const QString& token) {
  const std::lock_guard lock(mutex_);
  inFlight_.erase(token);
}

bool JournalWriter::inFlight(const QString& token) const {
  const std::lock_guard lock(mutex_);
  return inFlight_.count(token) > 0;
}

}  // namespace strovane
