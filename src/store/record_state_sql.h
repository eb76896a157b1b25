#pragma once

#include <QString>

namespace strovane {

// The store's rule for what a record row is now, as one SQL expression of its columns, so that reading one record
// and counting a batch's records never disagree. `now` is an SQL expression of the store's clock in ms (a parameter,
// or store_schema::nowMs()); `table` the name the row's table goes by in the query, if any. It yields one of:
//   'in_progress'     claimed, its lease live
//   'unknown'         its bench was writing the unit when the lease ran out, and no result came; or a late result
//                     came after a person freed it
//   'partly_written'  its run stopped after the unit heard its first identity write
//   'programmed'      programmed
//   'free'            anything else (a record with no row is free too)
// A claim that ran out before its unit heard anything leaves the record as it was before the claim.
namespace record_state_sql {

inline const QString InProgress = QStringLiteral("in_progress");
inline const QString Unknown = QStringLiteral("unknown");
inline const QString PartlyWritten = QStringLiteral("partly_written");
inline const QString Programmed = QStringLiteral("programmed");
inline const QString Free = QStringLiteral("free");

QString expression(const QString& now, const QString& table = {});

}  // namespace record_state_sql
}  // namespace strovane
