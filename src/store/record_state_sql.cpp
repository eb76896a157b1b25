#include "store/record_state_sql.h"

namespace strovane::record_state_sql {

QString expression(const QString& now) {
  return QStringLiteral("(CASE WHEN status = 'in_progress' AND (lease_until_ms IS NULL OR lease_until_ms >= ") + now +
         QStringLiteral(") THEN 'in_progress' WHEN status = 'in_progress' AND stage = 'writing' THEN 'unknown' "
                        "WHEN status = 'programmed' OR (status = 'in_progress' AND programmed_ms IS NOT NULL) THEN "
                        "'programmed' ELSE 'free' END)");
}

}  // namespace strovane::record_state_sql
