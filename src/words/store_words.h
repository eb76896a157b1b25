#pragma once

#include <QString>

namespace strovane {

struct StoreHealth;

// The store's line under the record list and of `records status`: "PostgreSQL benches: 3 benches", "SQLite, this
// bench only", "… cannot be reached: <why>", and how many results wait in the journal.
QString storeHealthCaption(const StoreHealth& health);

}  // namespace strovane
