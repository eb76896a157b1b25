// Idle: the window open with nothing attached, as it stands on a bench between units, its Ethernet watch polling
// (a discovery broadcast and a bootloader status request every half second). What that costs the machine:
//
//   cpu_percent  the program's CPU time, every thread, over the run as a share of one core (ceiling 1.0)
//   ratio        cpu_percent against that ceiling
//   polls        discovery broadcasts heard on loopback during the run (the watch was running)
//
// The window is shown on the screen in DISPLAY when there is one (as it is used), otherwise offscreen. Measured
// after a two-second settle. Re-runs itself in a private network namespace (root needed).
//
//   bench_idle [SECONDS]     (default 30)

#include "app/main_window.h"
#include "session/stored_settings.h"
#include "window_benchmark.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "ethernet/ethernet_protocol.h"
#include "private_network.h"
#include "process_figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QStyleFactory>
#include <QTimer>
#include <QUdpSocket>


#include <cstdio>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

constexpr double CeilingPercent = 1.0;
constexpr auto Settle = 2s;

}  // namespace

int main(int argc, char* argv[]) {
  bench::prepareWindowBenchmark(argv);
  QApplication app(argc, argv);
  const int seconds = bench::styleAndSeconds(argc, argv, 30);

  // Hears the window's discovery broadcasts, which the namespace routes to loopback.
  QUdpSocket listener;
  if (!listener.bind(QHostAddress::AnyIPv4, ethernet::DiscoveryPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
    std::fprintf(stderr, "bench_idle: cannot listen on the discovery port\n");
    return 1;
  }
  int polls = 0;
  bool measuring = false;
  QObject::connect(&listener, &QUdpSocket::readyRead, &app, [&] {
    while (listener.hasPendingDatagrams()) {
      listener.receiveDatagram();
      if (measuring)
        ++polls;
    }
  });

  test::FakeDialogs dialogs;
  QtPlatform qt(dialogs);
  UnitSession session(qt.platform(), storedSessionOptions());
  MainWindow window(session, SessionStart::AfterFirstPaint);
  window.show();

  double cpuStart = 0;
  QElapsedTimer wall;
  QTimer::singleShot(Settle, &app, [&] {
    measuring = true;
    cpuStart = test::processCpuSeconds();
    wall.start();
    QTimer::singleShot(std::chrono::seconds(seconds), &app, &QApplication::quit);
  });
  app.exec();
  const double percent = 100.0 * (test::processCpuSeconds() - cpuStart) / (double(wall.nsecsElapsed()) / 1e9);
  std::printf("RESULT idle cpu_percent=%.2f ratio=%.2f polls=%d seconds=%d\n", percent, percent / CeilingPercent, polls,
              seconds);
  return polls > 0 ? 0 : 1;
}
