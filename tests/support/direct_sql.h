#pragma once

#include "store/store_location.h"

#include <QString>

namespace strovane::test {

// Runs SQL on the store directly, on a connection of its own, as another tool (or time) would change it. A statement
// that fails ends the test program, saying which.
void executeSql(const StoreLocation& location, const QString& sql);

}  // namespace strovane::test
