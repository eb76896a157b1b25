#pragma once

#include "store/stored_record.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace strovane {

// Every claimed run's result, kept on this bench from before the store is asked until the store has it: one JSON
// object a line, each naming the store it is for, and a line {"written": token} once the store took it. A result is
// on disk (synced) before the store hears of it, so that a bench that dies or a store that never answers loses
// nothing. Every program on the bench (windows, command lines) shares the file and takes turns on it through a lock
// file beside it, held only to read or append, never while the store is asked. Since the store takes a result once
// by its token, one written twice changes nothing.
class ResultJournal {
 public:
  explicit ResultJournal(QString path);

  const QString& path() const { return path_; }
  // Keeps a result for the store `store` (StoreLocation::identity()), synced to disk. The problem in words when it
  // cannot be kept.
  std::optional<QString> append(const QString& store, const RunRecord& record);
  // The store has the result of this token.
  std::optional<QString> markWritten(const QString& token);
  // The results waiting for `store`, in the order they were kept.
  QList<RunRecord> waitingFor(const QString& store) const;
  int waiting(const QString& store) const;
  // Offers each result waiting for `store` to `write`, in order, until one fails; those written are marked, and leave
  // the file when it is next compacted (here, at the end). Results `skip` names (being written by their own program
  // now) are left as they are. The problem in words (the store's, or the journal's own); nothing when all were
  // written.
  std::optional<QString> drain(const QString& store, const std::function<std::optional<QString>(const RunRecord&)>& write,
                               const std::function<bool(const RunRecord&)>& skip = {});
  // Rewrites the file without the results marked written.
  std::optional<QString> compact();

 private:
  std::optional<QString> appendLine(const QByteArray& line, bool durable);

  QString path_;
};

}  // namespace strovane
