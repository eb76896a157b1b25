#pragma once

#include <QString>

namespace strovane {

// The store's rule for what a record row is now, as one SQL expression of its columns, so that reading one record
// and counting a batch's records never disagree. `now` is an SQL expression of the store's clock in ms (a parameter,
// or store_schema::nowMs()). It yields one of:
//   'in_progress'  claimed, its lease live
//   'unknown'      its bench was writing the unit when the lease ran out, and no result came
//   'programmed'   programmed; or a rework's claim ran out before it wrote anything, leaving it as it was
//   'free'         anything else (a record with no row is free too)
namespace record_state_sql {

inline const QString InProgress = QStringLiteral("in_progress");
inline const QString Unknown = QStringLiteral("unknown");
inline const QString Programmed = QStringLiteral("programmed");
inline const QString Free = QStringLiteral("free");

QString expression(const QString& now);

}  // namespace record_state_sql
}  // namespace strovane
