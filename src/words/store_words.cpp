/*
 * Builds the store's one-line caption from a StoreHealth: a phrase for its state, followed by a
 * count of the results still waiting to be written when there are any.
 */
#include "words/store_words.h"

#include "store/record_store.h"

namespace strovane {

QString storeHealthCaption(const StoreHealth& health) {
  QString text;
  // Not yet heard and no problem means the store is still opening. An unheard store that has a
  // problem goes on to the later checks.
  if (!health.heard && health.problem.isEmpty())
    text = health.name + QStringLiteral(": opening");
  else if (!health.reachable)
    text = health.name + QStringLiteral(" cannot be reached: ") + health.problem;
  else if (!health.shared)
    text = health.name + QStringLiteral(", this bench only");
  else
    text = health.name + QStringLiteral(": ") + QString::number(health.benches) +
           (health.benches == 1 ? QStringLiteral(" bench") : QStringLiteral(" benches"));
  // Wording agrees with the count: "1 result waits", "2 results wait".
  if (health.waitingResults > 0)
    text += QStringLiteral("; ") + QString::number(health.waitingResults) +
            (health.waitingResults == 1 ? QStringLiteral(" result waits") : QStringLiteral(" results wait")) +
            QStringLiteral(" to be written");
  return text;
}

}  // namespace strovane
