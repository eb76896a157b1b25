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

// A session as the user's settings make it, writing its programming log and record output file into
// `productionFolder` (empty: the working folder).
SessionOptions storedSessionOptions(const QString& productionFolder = {});

}  // namespace strovane
