#pragma once

#include "store/stored_record.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace strovane {

class WorkerThread;

// Keeps results in this bench's journal (ResultJournal) on a thread of its own, the moment they are handed over: the
// append never waits behind the store's work, and a disk that hangs never holds the caller. append() answers with a
// future of the append's outcome: on disk (synced), or why not; whoever waits for it waits at most AppendTimeout
// (waitFor()). While a result's append and its write to the store are under way, its token is in flight: the
// journal's drain leaves it to the writer. Taking the writer down waits for the appends under way within a bound.
class JournalWriter {
 public:
  static constexpr std::chrono::milliseconds AppendTimeout{5000};
  using Kept = std::shared_future<std::optional<QString>>;

  explicit JournalWriter(const QString& path);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Keeps `record` for the store `store` (StoreLocation::identity()), and marks its token in flight until done().
  Kept append(const QString& store, const RunRecord& record);
  // The append's outcome, waiting for it at most `bound`: none when the result is on disk.
  static std::optional<QString> waitFor(const Kept& kept, std::chrono::milliseconds bound = AppendTimeout);
  // The result's write to the store is over: its token is no longer in flight. From any thread.
  void done(const QString& token);
  bool inFlight(const QString& token) const;
  // Stops the journal's thread once the appends asked for are done, waiting at most `bound`.
  void stop(std::chrono::milliseconds bound);

 private:
  QObject* worker_;  // lives on thread_
  std::unique_ptr<WorkerThread> thread_;
  mutable std::mutex mutex_;
  std::set<QString> inFlight_;
};

}  // namespace strovane
