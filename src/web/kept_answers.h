#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace strovane {

// Answers the line page's server made from the store (a batch's figures, a page of the list, an export), kept for
// the next ones who ask, within bounds on their number and their bytes: the one asked for least recently goes first.
// One answer larger than the bound in bytes is kept alone.
class KeptAnswers {
 public:
  struct Bounds {
    int answers = 64;
    qint64 bytes = 64LL << 20;
  };
  struct Answer {
    QByteArray body;
    qint64 madeMs = 0;
    QByteArray figures;  // what it was made from, to tell when it is out of date; may be empty
    bool missing = false;  // the store has nothing of that name: the answer is that there is none
  };

  explicit KeptAnswers(Bounds bounds) : bounds_(bounds) {}

  // The answer kept for `key`, now asked for at `nowMs`; none when none is kept.
  std::optional<Answer> ask(const QString& key, qint64 nowMs);
  // The answer kept for `key`, as it is; none when none is kept.
  const Answer* find(const QString& key) const;
  void keep(const QString& key, Answer answer, qint64 nowMs);

  int count() const { return int(kept_.size()); }
  qint64 bytes() const { return bytes_; }

 private:
  struct Kept {
    Answer answer;
    qint64 askedMs = 0;
  };
  Bounds bounds_;
  QHash<QString, Kept> kept_;
  qint64 bytes_ = 0;
};

}  // namespace strovane
