/*
 * Turns a record check's failing rows into the text and JSON forms the commands print, each row
 * named by its grid parameter and paired with its status.
 */
#include "cli/record_problems.h"

#include "production/record_fields.h"

#include <QJsonObject>

namespace strovane::cli {

using namespace production;

QStringList failingFields(const RecordCheck& check) {
  QStringList fields;
  // Rows are visited in grid order, so the fields come out as the grid shows them; a check with no
  // failing row gives an empty list.
  for (int row = 0; row < RowCount; ++row)
    if (check.rows[size_t(row)].failing)
      fields.append(GridParams[row] + QStringLiteral(": ") + check.rows[size_t(row)].status);
  return fields;
}

QJsonArray failingFieldsJson(const RecordCheck& check) {
  QJsonArray fields;
  for (int row = 0; row < RowCount; ++row)
    if (check.rows[size_t(row)].failing)
      fields.append(QJsonObject{{QStringLiteral("field"), GridParams[row]},
                                {QStringLiteral("status"), check.rows[size_t(row)].status}});
  return fields;
}

}  // namespace strovane::cli
