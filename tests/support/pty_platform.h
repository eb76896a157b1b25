#pragma once

#include "fake_platform.h"

namespace strovane::test {

// Qt's serial port (to a pseudo-terminal) and pause, and fakes for the rest: ports listed by the test, sockets that
// send nothing, time the test plays, dialogs it reads.
struct PtyPlatform {
  FakePortCatalog catalog;
  FakeUdpFactory udp;
  FakeNetworkInterfaces network;
  FakeClock clock;
  FakeTimerFactory timers{clock};
  FakeDialogs dialogs;
  QtPlatform built{dialogs, {.portCatalog = &catalog, .udp = &udp, .network = &network, .timers = &timers, .clock = &clock}, {}};
  Platform& platform = built.platform();
  SerialPort& port = platform.serialPort;
};

}  // namespace strovane::test
