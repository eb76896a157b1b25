#pragma once

#include "fake_platform.h"
#include "serial/diagnostic_line.h"
#include "serial/serial_link.h"

namespace strovane::test {

// The serial link on a fake port that is open at the given speed, as the serial tests start from.
struct LinkBench {
  explicit LinkBench(qint32 baud = LineSettings::Slow) {
    fakes.serialPort.addDevice("/dev/unit");
    fakes.serialPort.setLineSettings({baud});
    fakes.serialPort.open("/dev/unit");
  }
  // The unit sends these bytes; the receive events run until all are through.
  void receive(const QByteArray& wire) {
    fakes.serialPort.feed(wire);
    link.drainReceived();
  }
  // Each write made since the last call.
  QList<QByteArray> sent() { return std::exchange(fakes.serialPort.writes, {}); }

  FakePlatform fakes;
  DiagnosticLine diagnostics;
  LineOwner owner;
  SerialLink link{fakes.serialPort, fakes.pause, diagnostics, owner};
};

}  // namespace strovane::test
