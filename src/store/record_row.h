#pragma once

#include "store/stored_record.h"

#include <QString>

#include <optional>

class QSqlQuery;

namespace strovane {

// A row of the records table as the store's SQL reads it: the record as benches see it, and what only the store's
// own rules need.
struct RecordRow {
  StoredRecord record;
  QString token;      // the claim's, while one is held
  // In progress: what the record goes back to should the claim end before its unit hears the record's identity.
  // Otherwise the record itself.
  StoredRecord base;
};

namespace record_row {

// The columns a row is read from, in this order (Columns of them), of the table as the query names it (`table`,
// or none). `now`: the store's clock, as SQL.
QString columns(const QString& now, const QString& table = {});
inline constexpr int Columns = 33;

// The row whose columns begin at `at` in the query's current row.
RecordRow from(const QSqlQuery& query, int at = 0);

// The unit a record is bound to, if it is: the one that heard its identity (partly written, unknown, being written)
// or holds it (programmed). Inside, empty when the store does not know which unit (a record kept before units were).
std::optional<UnitSerials> boundUnit(const StoredRecord& record);

// May `unit` write a record bound as `bound` says (or a record with the same identity)? A record bound to a unit
// the store does not know may be written into none; a programmed one whose unit is not known, into any.
bool mayWrite(const StoredRecord& record, const UnitSerials& unit);

}  // namespace record_row
}  // namespace strovane
