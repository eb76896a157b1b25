#pragma once

#include "store/store_database.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>

namespace strovane {

// A batch's traceability table, as `strovane records export` and the line page hand it out: one line for every run's
// result and every resolution, one for each record never run; times in ISO 8601 with their offset from UTC, in the
// line's time zone.
namespace trace_export {
inline const QString NotRun = QStringLiteral("not run");
QStringList header();
// The table's rows, record by record: `rows` ordered by record number (as StoreDatabase::results gives them),
// `zone` the line's time zone, `instanceOf` the Instance of a record never run (from the record file; may give
// nothing).
QList<QStringList> rows(const QList<TraceRow>& rows, int recordCount, const QTimeZone& zone,
                        const std::function<QString(int)>& instanceOf);
// A field as CSV writes it: quoted when it holds a comma, a quote or a line end, or begins as a formula would (=, +,
// -, @, a tab or a carriage return), which then gets a quote in front.
QString csvField(const QString& text);
// The whole table as CSV, lines ended CR LF.
QByteArray csv(const QList<QStringList>& table);
}  // namespace trace_export

}  // namespace strovane
