/*
 * Builds the single SQL CASE expression that turns a record row's raw columns into its current
 * state.
 */
#include "store/record_state_sql.h"

namespace strovane::record_state_sql {

QString expression(const QString& now, const QString& table) {
  // With table "r" each column reads as "r.status"; with no table, as bare "status".
  const QString t = table.isEmpty() ? QString() : table + QLatin1Char('.');
  // Order matters: a live or absent lease stays in progress; a lapsed one while writing becomes
  // unknown; otherwise it falls back to base_status, or programmed if programmed_ms is set, else
  // free.
  return QStringLiteral("(CASE WHEN %1status = 'in_progress' AND (%1lease_until_ms IS NULL OR %1lease_until_ms >= %2) "
                        "THEN 'in_progress' WHEN %1status = 'in_progress' AND %1stage = 'writing' THEN 'unknown' "
                        "WHEN %1status = 'in_progress' THEN COALESCE(%1base_status, CASE WHEN %1programmed_ms IS NOT NULL "
                        "THEN 'programmed' ELSE 'free' END) WHEN %1status IN ('programmed', 'partly_written', 'unknown') "
                        "THEN %1status ELSE 'free' END)")
      .arg(t, now);
}

}  // namespace strovane::record_state_sql
