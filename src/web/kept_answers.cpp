#include "web/kept_answers.h"

namespace strovane {

std::optional<KeptAnswers::Answer> KeptAnswers::ask(const QString& key, qint64 nowMs) {
  const auto it = kept_.find(key);
  if (it == kept_.end())
    return std::nullopt;
  it->askedMs = nowMs;
  return it->answer;
}

const KeptAnswers::Answer* KeptAnswers::find(const QString& key) const {
  const auto it = kept_.constFind(key);
  return it == kept_.constEnd() ? nullptr : &it->answer;
}

void KeptAnswers::keep(const QString& key, Answer answer, qint64 nowMs) {
  if (const auto old = kept_.constFind(key); old != kept_.constEnd())
    bytes_ -= old->answer.body.size();
  bytes_ += answer.body.size();
  kept_.insert(key, {std::move(answer), nowMs});
  // Few answers are kept: a look through all of them for the oldest is cheaper than keeping them in order.
  while (kept_.size() > 1 && (kept_.size() > bounds_.answers || bytes_ > bounds_.bytes)) {
    auto oldest = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it.key() != key && (oldest == kept_.end() || it->askedMs < oldest->askedMs))
        oldest = it;
    bytes_ -= oldest->answer.body.size();
    kept_.erase(oldest);
  }
}

}  // namespace strovane
