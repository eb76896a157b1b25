#pragma once

#include "store/stored_record.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace strovane {

// Results that could not be written to the record store when their run ended, kept on this bench until the store
// answers again: one JSON object a line, each naming the store it is for. Every program on the bench (windows,
// command lines) shares the file and takes turns on it through a lock file beside it. A result leaves the journal
// only once the store has it; since the store takes a result once by its token, one written twice changes nothing.
class ResultJournal {
 public:
  explicit ResultJournal(QString path);

  const QString& path() const { return path_; }
  // Keeps a result for the store `store` (StoreLocation::identity()). The problem in words when it cannot be kept.
  std::optional<QString> append(const QString& store, const RunRecord& record);
  // The results waiting for `store`.
  int waiting(const QString& store) const;
  // Offers each result waiting for `store` to `write`, in order, until one fails; those written leave the journal.
  // The problem in words (the store's, or the journal's own); nothing when all were written.
  std::optional<QString> drain(const QString& store, const std::function<std::optional<QString>(const RunRecord&)>& write);

 private:
  QString path_;
};

}  // namespace strovane
