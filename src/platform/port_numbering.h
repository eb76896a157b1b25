#pragma once

#include "platform/port_catalog.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace strovane {

struct SerialDevice {
  QString path;         // /dev/ttyUSB0
  QString description;  // what the system says it is, may be empty
};

// The list holds at most this many ports, COM1 to COM16.
inline constexpr int MaxComNumber = 16;

// Gives the machine's serial devices and the extra device paths their COM numbers, in a stable order:
//   1. USB serial adapters (ttyUSB*, then ttyACM*), by their number;
//   2. every other device of the machine (ttyS*, ttyAMA*, ...), by name and then by number;
//   3. the extra paths, in the order given, except those already listed.
// Numbers run from 1 without gaps. When there are more than 16 in all, the extra paths keep their places and
// the machine's devices from the end of the order are left out, so that a named extra port is always reachable.
QList<NumberedPort> numberPorts(QList<SerialDevice> machine, const QStringList& extraPaths);

// The extra paths from STROVANE_EXTRA_SERIAL_PORTS: a colon-separated list of device paths.
QStringList extraPortsFromEnvironment();

inline constexpr const char* ExtraPortsVariable = "STROVANE_EXTRA_SERIAL_PORTS";

}  // namespace strovane
