#pragma once

#include "app/qt_dialogs.h"
#include "platform/platform.h"
#include "platform/qt_clock.h"
#include "platform/qt_network_interfaces.h"
#include "platform/qt_pause.h"
#include "platform/qt_port_catalog.h"
#include "platform/qt_serial_port.h"
#include "platform/qt_timer.h"
#include "platform/qt_udp_endpoint.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace strovane {

// The Qt implementations of everything the logic is given, for the program itself. Firmware images are kept in
// the program's own folder unless another is named.
struct QtPlatform {
  explicit QtPlatform(const QString& applicationFolder = QCoreApplication::applicationDirPath())
      : platform{serialPort, catalog, udp, network, timers, clock, pause, dialogs, applicationFolder, userFirmwareFolder()} {}

  // ~/.local/share/Strovane/Bootload/firmware on Linux.
  static QString userFirmwareFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/firmware");
  }

  QtSerialPort serialPort;
  QtPortCatalog catalog;
  QtUdpFactory udp;
  QtNetworkInterfaces network;
  QtTimerFactory timers;
  QtClock clock;
  QtPause pause;
  QtDialogs dialogs;
  Platform platform;
};

}  // namespace strovane
