#pragma once

#include "store/stored_record.h"

#include <QDateTime>
#include <QString>

namespace strovane {

// A time the store keeps, as the operator reads it: "10:14" today, "12 Dec 2026 10:14" another day.
QString recordTime(qint64 ms, const QDateTime& now);

// Everything the store knows of a record, in a few lines, for the record list's tooltip.
QString recordDetails(const StoredRecord& record, const QString& thisBench, const QDateTime& now);

}  // namespace strovane
