#pragma once

#include "store/stored_record.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace strovane {

class AnswerChannel;
class Timer;
class TimerFactory;
class WorkerThread;

// Keeps results in this bench's journal (ResultJournal) on a thread of its own, the moment they are handed over: the
// append never waits behind the store's work, and a disk that hangs never holds the caller. Each append is answered
// by appended() within AppendTimeout: on disk (synced), or why not. Closing waits for the appends under way, within
// the same bound.
class JournalWriter : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds AppendTimeout{5000};

  JournalWriter(const QString& path, TimerFactory& timers, QObject* parent = nullptr);
  ~JournalWriter() override;

  // Keeps `record` for the store `store` (StoreLocation::identity()); appended() answers.
  void append(const QString& store, const RunRecord& record);
  // Appends asked for and not answered yet.
  int pending() const { return int(waiting_.size()); }

 Q_SIGNALS:
  // `problem`: why the result is not on disk (the journal refused it, or did not answer in time); none when it is.
  void appended(const strovane::RunRecord& record, const std::optional<QString>& problem);

 private:
  void answer(quint64 id, const std::optional<QString>& problem);

  TimerFactory& timers_;
  QObject* worker_;  // lives on thread_
  std::unique_ptr<WorkerThread> thread_;
  std::shared_ptr<AnswerChannel> answers_;
  struct Waiting {
    RunRecord record;
    std::shared_ptr<Timer> timer;
  };
  QHash<quint64, Waiting> waiting_;
  quint64 lastId_ = 0;
};

}  // namespace strovane
