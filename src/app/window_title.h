#pragma once

#include <QString>

namespace strovane {

// "Strovane Firmware Bootload V" and the program's version, numbers without padding: V2.7, V3.0.
inline QString bootloadTitle(int major, int minor) {
  return QStringLiteral("Strovane Firmware Bootload V") + QString::number(major) + QLatin1Char('.') + QString::number(minor);
}

}  // namespace strovane
