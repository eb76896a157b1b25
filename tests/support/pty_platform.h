#pragma once

#include "fake_platform.h"
#include "platform/qt_pause.h"
#include "platform/qt_serial_port.h"

namespace strovane::test {

// A real serial port (to a pseudo-terminal) and fakes for the rest: ports listed by the test, sockets that send
// nothing, time the test plays, dialogs it reads.
struct PtyPlatform {
  QtSerialPort port;
  FakePortCatalog catalog;
  FakeUdpFactory udp;
  FakeNetworkInterfaces network;
  FakeClock clock;
  FakeTimerFactory timers{clock};
  QtPause pause;
  FakeDialogs dialogs;
  Platform platform{port, catalog, udp, network, timers, clock, pause, dialogs, QString(), QString()};
};

}  // namespace strovane::test
