#pragma once

#include <QString>

#include <optional>

namespace strovane {
class PortSelection;
}

namespace strovane::cli {

// The serial port --port names, found on this machine.
struct PortChoice {
  QString devicePath;
  QString name;  // as messages name it: "COM3 (/dev/ttyUSB0)", or the device path as given
};

struct PortLookup {
  std::optional<PortChoice> port;
  QString problem;  // when there is no such port
};

// A COM name is looked up in the port list as the window builds it (which opens each port for a moment, as the
// window's list does); a device path is taken as it is, and "ttyUSB0" as "/dev/ttyUSB0".
PortLookup findPort(const QString& given, PortSelection& ports);

}  // namespace strovane::cli
