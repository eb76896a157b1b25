// A busy network: 1,000 datagrams a second that are no module's answer (other devices' answers on the same ports,
// junk, datagrams far too long) at the window's discovery and status sockets, for 30 seconds, while the window
// watches for modules as it always does. What that costs:
//
//   cpu_percent     the program's CPU time, every thread, over the run as a share of one core (ceiling 5.0)
//   max_latency_ms  the most a 50 ms timer of the window's thread fired late: how long a click would wait
//   ratio           cpu_percent against its ceiling
//   ignored         datagrams the watch dropped (all that were sent should be, less any the kernel dropped)
//
// The junk comes from a process of its own, paced by the clock. The window is shown on the screen in DISPLAY when
// there is one, otherwise offscreen. Re-runs itself in a private network namespace (root needed).
//
//   bench_datagram_flood [SECONDS]     (default 30)

#include "app/main_window.h"
#include "session/stored_settings.h"
#include "window_benchmark.h"
#include "bench_figures.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "platform/udp_endpoint.h"
#include "private_network.h"
#include "process_figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <random>

using namespace strovane;
using bench::die;
using namespace std::chrono_literals;

namespace {

constexpr double CeilingPercent = 5.0;
constexpr int PerSecond = 1000;
constexpr auto Settle = 2s;
constexpr auto Tick = 50ms;

// Sends PerSecond datagrams a second for `seconds` to the two ports on loopback, alternately: every kind of
// stranger a network holds.
[[noreturn]] void flood(quint16 discoveryPort, quint16 statusPort, int seconds) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::mt19937 random(20261213);
  // Never 19 bytes on the status port: any such datagram is a status answer, and its sender a module.
  QList<QByteArray> kinds{QByteArray(18, '\0'), QByteArray::fromHex("5AA50000000000"), QByteArray(1400, char(0x55)),
                          QByteArray("PRINTER-7      \r\nnot a MAC address"), QByteArray("x")};
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  const long gapNs = 1'000'000'000L / PerSecond;
  for (long i = 0; i < long(seconds) * PerSecond; ++i) {
    QByteArray datagram = kinds[int(i % (kinds.size() + 1)) % kinds.size()];
    if (i % (kinds.size() + 1) == kinds.size()) {  // random bytes of a random length
      const auto size = qsizetype(1 + random() % 600);
      datagram.resize(size == 19 ? 20 : size);
      for (char& c : datagram)
        c = char(random());
    }
    to.sin_port = htons(i % 2 ? statusPort : discoveryPort);
    ::sendto(s, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    next.tv_nsec += gapNs;
    if (next.tv_nsec >= 1'000'000'000L) {
      next.tv_nsec -= 1'000'000'000L;
      ++next.tv_sec;
    }
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  ::_exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::prepareWindowBenchmark(argv);
  QApplication app(argc, argv);
  const int seconds = bench::styleAndSeconds(argc, argv, 30);

  test::FakeDialogs dialogs;
  QtPlatform qt(dialogs);
  UnitSession session(qt.platform(), storedSessionOptions());
  MainWindow window(session);
  window.show();
  const quint16 discoveryPort = session.ethernet.discoverySocket->localPort();
  const quint16 statusPort = session.ethernet.statusSocket->localPort();
  if (discoveryPort == 0 || statusPort == 0)
    die("the window's sockets are not bound");

  // The window's thread, ticking: how late it fires is how long a click would wait.
  QElapsedTimer sinceTick;
  qint64 latestNs = 0;
  bool measuring = false;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(Tick);
  QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
    if (measuring)
      latestNs = std::max(latestNs, sinceTick.nsecsElapsed() - std::chrono::nanoseconds(Tick).count());
    sinceTick.start();
  });
  ticker.start();
  sinceTick.start();

  pid_t sender = -1;
  double cpuStart = 0;
  int ignoredStart = 0;
  QElapsedTimer wall;
  QTimer::singleShot(Settle, &app, [&] {
    sender = ::fork();
    if (sender == 0)
      flood(discoveryPort, statusPort, seconds);
    measuring = true;
    ignoredStart = session.ethernet.ignoredDatagrams();
    cpuStart = test::processCpuSeconds();
    wall.start();
    QTimer::singleShot(std::chrono::seconds(seconds), &app, &QApplication::quit);
  });
  app.exec();
  const double percent = 100.0 * (test::processCpuSeconds() - cpuStart) / (double(wall.nsecsElapsed()) / 1e9);
  if (sender > 0)
    ::waitpid(sender, nullptr, 0);
  const int ignored = session.ethernet.ignoredDatagrams() - ignoredStart;
  std::printf("RESULT datagram_flood cpu_percent=%.2f max_latency_ms=%.1f ratio=%.2f ignored=%d sent=%d seconds=%d\n",
              percent, double(latestNs) / 1e6, percent / CeilingPercent, ignored, seconds * PerSecond, seconds);
  return ignored > 0 ? 0 : 1;
}
