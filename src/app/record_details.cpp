/*
 * Builds the record list's tooltip from one StoredRecord. It starts with a line or a few for the
 * record's status, then adds lines for a manual resolution, for conflicting results and for the
 * last failed run, joined by newlines. recordTime formats every time against `now`. The bench is
 * labelled as this bench when it matches `thisBench`.
 */
#include "app/record_details.h"

#include "session/claimed_run.h"

#include <QStringList>

namespace strovane {

QString recordDetails(const StoredRecord& r, const QString& thisBench, const QDateTime& now) {
  QStringList lines;
  // For example, with thisBench "B2", a record on "B2" reads "this bench (B2)", and one on "B5"
  // reads just "B5".
  const QString bench = r.bench == thisBench ? QStringLiteral("this bench (") + r.bench + QLatin1Char(')') : r.bench;
  const QString unit = unitName(r.unit);
  // A nonzero sameIdentityNumber adds a leading line naming the record that this one matches.
  if (r.sameIdentityNumber != 0)
    lines << QStringLiteral("The same record as ") + sameIdentityName(r) + QStringLiteral(" (its Instance or key):");
  switch (r.status) {
    case StoredRecord::Status::InProgress:
      lines << QStringLiteral("In progress on ") + bench + QStringLiteral(" since ") + recordTime(r.sinceMs, now);
      break;
    case StoredRecord::Status::Programmed:
      lines << QStringLiteral("Programmed on ") + bench + QStringLiteral(" at ") + recordTime(r.sinceMs, now) +
                   QStringLiteral(" into ") + r.humanSerial
            << QStringLiteral("Relay ") + r.relaySerial + QStringLiteral(", display ") + r.displaySerial
            << QStringLiteral("Firmware ") + r.relayVersion + QStringLiteral(" (relay), ") + r.displayVersion +
                   QStringLiteral(" (display)");
      // A count of 1 reads "Reworked once" and 3 reads "Reworked 3 times"; 0 adds no line.
      if (r.reworks > 0)
        lines << (r.reworks == 1 ? QStringLiteral("Reworked once") : QStringLiteral("Reworked %1 times").arg(r.reworks));
      break;
    case StoredRecord::Status::Unknown:
      lines << QStringLiteral("Unknown: it may have been programmed into ") + unit + QStringLiteral(" on ") + bench +
                   QStringLiteral(" at ") + recordTime(r.sinceMs, now) + QStringLiteral("; its result never arrived");
      // This line appears only when the store kept the unit the record had earlier been freed
      // from.
      if (!r.priorUnit.isEmpty())
        lines << QStringLiteral("It had been marked free from unit ") + r.priorUnit + QStringLiteral(" on ") + r.priorBench;
      lines << QStringLiteral("Only that unit may complete it. Check it on ") + r.bench +
                   QStringLiteral(", then mark the record programmed or free (right-click)");
      break;
    case StoredRecord::Status::PartlyWritten:
      lines << QStringLiteral("Partly written into ") + unit + QStringLiteral(" on ") + bench + QStringLiteral(" at ") +
                   recordTime(r.sinceMs, now) + QStringLiteral(", stopped at ") + r.stoppedAt
            << QStringLiteral("Only that unit may complete it; after wiping it, mark the record free (right-click)");
      break;
    case StoredRecord::Status::Free:
      lines << QStringLiteral("Free");
      break;
  }
  // The resolution line follows whatever the status is, so a record marked programmed still shows
  // who marked it, when and why.
  if (!r.resolution.isEmpty())
    lines << QStringLiteral("Marked ") + r.resolution + QStringLiteral(" on ") + r.resolvedBy + QStringLiteral(" at ") +
                 recordTime(r.resolvedMs, now) + QStringLiteral(": ") + r.resolveReason;
  // As with reworks, one conflict and several are worded apart, and none adds no line.
  if (r.conflicts > 0)
    lines << (r.conflicts == 1 ? QStringLiteral("1 conflicting result: another unit may hold this record")
                               : QStringLiteral("%1 conflicting results: other units may hold this record").arg(r.conflicts));
  if (!r.lastFailure.isEmpty())
    lines << QStringLiteral("The last run that failed: on ") + r.failureBench + QStringLiteral(" at ") +
                 recordTime(r.failureMs, now) + QStringLiteral(": ") + r.lastFailure;
  // A Free record with no identity match, resolution, conflicts or failure yields the single word
  // "Free".
  return lines.join(QLatin1Char('\n'));
}

}  // namespace strovane
