/*
 * Tracks the operator's requests to mark records. mark() queues an Asked entry with the record's
 * name and hands a Resolution to the store. The store's resolved signal is matched back to an
 * entry by batch and number, and that sets the outcome text and the failed flag. Opening another
 * record file clears any outcome shown.
 */
#include "app/record_resolver.h"

#include "production/record_editor.h"
#include "production/record_fields.h"
#include "store/record_store.h"

#include <algorithm>

namespace strovane {

RecordResolver::RecordResolver(RecordStore& store, const RecordEditor& records, QObject* parent)
    : QObject(parent), store_(store), records_(records) {
  connect(&store_, &RecordStore::resolved, this, &RecordResolver::onResolved);
  connect(&records_, &RecordEditor::recordsReplaced, this, [this] {
    // With no outcome shown there is nothing to clear, so no signal is sent.
    if (outcome_.isEmpty())
      return;
    outcome_.clear();
    failed_ = false;
    Q_EMIT outcomeChanged();
  });
}

bool RecordResolver::resolvable(int number) const {
  const bool waiting = std::any_of(asked_.cbegin(), asked_.cend(), [&](const Asked& a) {
    // A request sent for this batch and record that the store has not yet answered makes the
    // record not resolvable until the answer comes.
    return a.resolution.batch == store_.batch() && a.resolution.number == number;
  });
  // Bound to a unit here, not through a record of another file (which is settled from its own file).
  const StoredRecord record = store_.record(number);
  return !waiting && record.bound() && record.sameIdentityNumber == 0;
}

QString RecordResolver::recordName(int number) const {
  // Record numbers start at 1 and table rows at 0: record 3 reads its Instance from row 2.
  return QStringLiteral("Record ") + QString::number(number) + QStringLiteral(" (") +
         records_.table().field(number - 1, production::Instance) + QLatin1Char(')');
}

bool RecordResolver::mark(int number, bool programmed, const QString& reason) {
  const QString why = reason.trimmed();
  // A reason made only of spaces trims to empty and is refused like no reason at all.
  if (why.isEmpty())
    return false;
  const Resolution resolution{store_.batch(), number, programmed, store_.setup().options.bench, why};
  asked_.append({resolution, recordName(number)});
  store_.resolve(resolution);
  return true;
}

void RecordResolver::onResolved(const Resolution& resolution, const QString& problem) {
  const auto asked = std::find_if(asked_.cbegin(), asked_.cend(), [&](const Asked& a) {
    return a.resolution.batch == resolution.batch && a.resolution.number == resolution.number;
  });
  if (asked == asked_.cend())
    return;  // not this window's word
  const QString name = asked->name;
  asked_.erase(asked);
  failed_ = !problem.isEmpty();
  outcome_ = failed_ ? QStringLiteral("Record %1 was not resolved: ").arg(resolution.number) + problem
                     : name + (resolution.programmed ? QStringLiteral(" is marked programmed.")
                                                     : QStringLiteral(" is marked free."));
  Q_EMIT outcomeChanged();
}

}  // namespace strovane

#include "moc_record_resolver.cpp"
