#pragma once

#include "platform/port_catalog.h"

namespace strovane {

// The machine's serial devices as QSerialPortInfo finds them, plus STROVANE_EXTRA_SERIAL_PORTS,
// numbered by numberPorts().
class QtPortCatalog final : public PortCatalog {
 public:
  QList<NumberedPort> ports() const override;
};

}  // namespace strovane
