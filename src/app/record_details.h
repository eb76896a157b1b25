#pragma once

#include "store/stored_record.h"

#include <QDateTime>
#include <QString>

namespace strovane {

// Everything the store knows of a record, in a few lines, for the record list's tooltip.
QString recordDetails(const StoredRecord& record, const QString& thisBench, const QDateTime& now);

}  // namespace strovane
