/*
 * Builds the platform from the parts a caller hands in. For each part not given, it makes a Qt
 * implementation and keeps it in the matching member, so that part lives as long as the
 * QtPlatform. The Platform holds all seven parts by reference, so it is made last, once every part
 * exists.
 */
#include "platform/qt_platform.h"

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

namespace {
// The given part, or a Qt one made and kept in `own`.
template <typename Part, typename QtPart>
Part& given(Part* part, std::unique_ptr<Part>& own) {
  if (part)
    return *part;
  // own takes ownership of the part made here. A given part stays the caller's and must outlive
  // this platform.
  own = std::make_unique<QtPart>();
  return *own;
}
}  // namespace

ImageFolderSettings ImageFolderSettings::installed() {
  return {QCoreApplication::applicationDirPath(),
          QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/firmware")};
}

QtPlatform::QtPlatform(Dialogs& dialogs, const PlatformParts& parts, const ImageFolderSettings& folders) {
  SerialPort& serialPort = given<SerialPort, QtSerialPort>(parts.serialPort, serialPort_);
  PortCatalog& portCatalog = given<PortCatalog, QtPortCatalog>(parts.portCatalog, portCatalog_);
  UdpFactory& udp = given<UdpFactory, QtUdpFactory>(parts.udp, udp_);
  NetworkInterfaces& network = given<NetworkInterfaces, QtNetworkInterfaces>(parts.network, network_);
  TimerFactory& timers = given<TimerFactory, QtTimerFactory>(parts.timers, timers_);
  Clock& clock = given<Clock, QtClock>(parts.clock, clock_);
  Pause& pause = given<Pause, QtPause>(parts.pause, pause_);
  platform_ = std::make_unique<Platform>(Platform{serialPort, portCatalog, udp, network, timers, clock, pause, dialogs,
                                                  folders.applicationFolder, folders.userFirmwareFolder,
                                                  [] { return std::unique_ptr<SerialPort>(std::make_unique<QtSerialPort>()); }});
}

QtPlatform::~QtPlatform() = default;

}  // namespace strovane
