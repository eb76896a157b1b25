#pragma once

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/network_interfaces.h"
#include "platform/pause.h"
#include "platform/port_catalog.h"
#include "platform/serial_port.h"
#include "platform/timer.h"
#include "platform/udp_endpoint.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace strovane {

// Everything the logic is given from outside: the program builds it from the Qt implementations, the tests
// from fakes.
struct Platform {
  SerialPort& serialPort;
  PortCatalog& portCatalog;
  UdpFactory& udp;
  NetworkInterfaces& network;
  TimerFactory& timers;
  Clock& clock;
  Pause& pause;
  Dialogs& dialogs;
  QString applicationFolder;  // where the firmware images are kept: the program's own folder,
  QString userFirmwareFolder;  // and then the user's own firmware folder (none in tests)
  // Another serial port besides serialPort, for a station's further slots; none where the platform has no ports.
  std::function<std::unique_ptr<SerialPort>()> newSerialPort;

  QStringList imageFolders() const {
    QStringList folders{applicationFolder};  // an empty one is the working folder
    if (!userFirmwareFolder.isEmpty())
      folders.append(userFirmwareFolder);
    return folders;
  }
};

}  // namespace strovane
