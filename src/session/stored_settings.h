#pragma once

#include "session/unit_session.h"

#include <QString>

namespace strovane {

// The names the program's settings and data folder go by ("Strovane", "Bootload"): the window and the command line
// set the same, so that they read the same settings and look in the same firmware folder.
void setApplicationNames();

// The key a slave record without one is given, from the user settings (key "units/defaultSlaveKey"); the factory
// key when none is set.
QString defaultSlaveKeySetting();

// The record store as the environment and the settings name it: STROVANE_RECORD_STORE (or the setting of that name)
// for a PostgreSQL server, otherwise the SQLite file records.sqlite in the user's data folder; the bench named by
// STROVANE_BENCH_NAME (or the setting benchName), otherwise by the host name; leases of a minute
// (STROVANE_RECORD_LEASE_SECONDS sets another, for trials); the journal beside the SQLite file.
StoreSetup storedStoreSetup();

// A session as the user's settings make it, writing its programming log and record output file into
// `productionFolder` (empty: the working folder), with the record store above.
SessionOptions storedSessionOptions(const QString& productionFolder = {});

}  // namespace strovane
