#include "app/main_window.h"
#include "app/qt_dialogs.h"
#include "platform/qt_pause.h"
#include "platform/qt_port_catalog.h"
#include "platform/qt_serial_port.h"
#include "platform/qt_timer.h"
#include "platform/qt_udp_endpoint.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Strovane"));
  QApplication::setApplicationName(QStringLiteral("Bootload"));
  // Fusion draws button background colours, which carry state in this window.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  strovane::QtSerialPort serialPort;
  strovane::QtPortCatalog catalog;
  strovane::QtUdpFactory udp;
  strovane::QtTimerFactory timers;
  strovane::QtPause pause;
  strovane::QtDialogs dialogs;
  strovane::Platform platform{serialPort, catalog, udp, timers, pause, dialogs, QCoreApplication::applicationDirPath()};

  strovane::MainWindow window(platform);
  dialogs.setParentWindow(&window);
  window.show();
  return app.exec();
}
