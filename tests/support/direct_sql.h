#pragma once

#include "store/store_location.h"

#include <QSqlDatabase>
#include <QString>

namespace strovane::test {

// Runs SQL on the store directly, on a connection of its own, as another tool (or time) would change it. A statement
// that fails ends the test program, saying which.
void executeSql(const StoreLocation& location, const QString& sql);

// A connection to the store of its own, named `name`, open; a store that cannot be opened says why in `problem`. The
// caller removes it (QSqlDatabase::removeDatabase) once its handles are gone.
QSqlDatabase openDirect(const StoreLocation& location, const QString& name, QString* problem);

}  // namespace strovane::test
