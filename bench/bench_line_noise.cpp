// The window on a serial line that carries nothing but long bad frames, as a faulty unit or a noisy cable can:
// each frame is 10 02, 200 bytes without 0x10, a wrong checksum and 10 03, sent back to back at the byte rate of
// 115200 baud (11,520 bytes a second) for the whole run.
//
// It measures what the stream costs the user-interface thread and what it does to memory:
//   cpu_percent     the user-interface thread's CPU time over the run, as a share of one core (floor 0);
//   rss_growth      resident memory at the end against resident memory after the first fifth of the run
//                   (floor 1.0: memory has levelled off);
//   max_latency_ms  the longest a 50 ms timer was late (the window's responsiveness to a click);
//   frames          bad frames the window reported.
// It fails (exit code 1) when memory grows by more than a tenth after the first fifth of the run, or when the timer
// was ever half a second late.
//
// Re-runs itself in a private network namespace (root needed): the window broadcasts from start-up.
//
//   bench_line_noise [SECONDS]     (default 60)

#include "app/main_window.h"
#include "window_benchmark.h"
#include "window_controls.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "platform/port_numbering.h"
#include "private_network.h"
#include "process_figures.h"
#include "pty_pair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QStyleFactory>
#include <QTimer>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

constexpr int BytesPerSecond = 115200 / 10;
constexpr int NoiseBytes = 200;
constexpr auto FeedStep = 10ms;
constexpr auto LatencyProbe = 50ms;
constexpr double AllowedGrowth = 1.10;
constexpr auto AllowedLateness = 500ms;

QByteArray badFrame(quint8 seed) {
  QByteArray frame = QByteArray::fromHex("1002");
  quint8 sum = 0;
  for (int i = 0; i < NoiseBytes; ++i) {
    const auto b = quint8(0x20 + (seed + i * 7) % 0x60);  // never 0x10
    frame.append(char(b));
    sum = quint8(sum + b);
  }
  frame.append(char(quint8(sum + 1) == 0x10 ? 0x11 : sum + 1));  // wrong on purpose
  frame.append(QByteArray::fromHex("1003"));
  return frame;
}


}  // namespace

int main(int argc, char* argv[]) {
  bench::prepareWindowBenchmark(argv);
  QApplication app(argc, argv);
  const int seconds = bench::styleAndSeconds(argc, argv, 60);

  test::PtyPair pty;
  if (!pty.ok()) {
    std::fprintf(stderr, "bench_line_noise: no pseudo-terminal\n");
    return 1;
  }
  qputenv(ExtraPortsVariable, pty.slavePath().toLocal8Bit());
  test::FakeDialogs dialogs;
  QtPlatform qt(dialogs);
  UnitSession session(qt.platform());
  MainWindow window(session);
  test::WindowControls controls(window);
  window.show();
  for (int i = 0; i < controls.listcomm->count(); ++i)
    if (controls.listcomm->item(i)->toolTip().startsWith(pty.slavePath()))
      controls.listcomm->setCurrentRow(i);
  if (!qt.platform().serialPort.isOpen()) {
    std::fprintf(stderr, "bench_line_noise: the window did not open the pseudo-terminal\n");
    return 1;
  }

  std::atomic<bool> feeding = true;
  std::thread feeder([&] {
    QByteArray stream;
    for (int i = 0; i < 64; ++i)
      stream += badFrame(quint8(i));
    qsizetype at = 0;
    const auto start = std::chrono::steady_clock::now();
    qint64 sent = 0;
    while (feeding) {
      std::this_thread::sleep_for(FeedStep);
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto due = qint64(elapsed * BytesPerSecond) - sent;
      QByteArray chunk;
      for (qint64 i = 0; i < due; ++i) {
        chunk.append(stream[at]);
        at = (at + 1) % stream.size();
      }
      pty.write(chunk);
      sent += due;
    }
  });

  int badFrames = 0;
  QObject::connect(&window.session.diagnostics, &DiagnosticLine::changed, &app, [&](const QString& text) {
    if (text.startsWith(QStringLiteral("Bad checksum")))
      ++badFrames;
  });

  qint64 maxLateNs = 0;
  QElapsedTimer sinceProbe;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, &app, [&] {
    maxLateNs = std::max(maxLateNs, sinceProbe.nsecsElapsed() - qint64(std::chrono::nanoseconds(LatencyProbe).count()));
    sinceProbe.restart();
  });
  sinceProbe.start();
  probe.start(LatencyProbe);

  const double cpuStart = test::threadCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  double rssSettled = 0;
  QTimer::singleShot(std::chrono::milliseconds(seconds * 1000 / 5), &app, [&] { rssSettled = test::residentMegabytes(); });
  QTimer::singleShot(std::chrono::seconds(seconds), &app, &QApplication::quit);
  app.exec();
  const double cpu = test::threadCpuSeconds() - cpuStart;
  const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
  const double rssEnd = test::residentMegabytes();
  feeding = false;
  feeder.join();

  const double growth = rssSettled > 0 ? rssEnd / rssSettled : 0;
  std::printf("RESULT line_noise cpu_percent=%.1f rss_growth=%.3f rss_mb=%.1f max_latency_ms=%.1f frames=%d seconds=%d\n",
              100.0 * cpu / wallSeconds, growth, rssEnd, double(maxLateNs) / 1e6, badFrames, seconds);
  const bool responsive = maxLateNs < qint64(std::chrono::nanoseconds(AllowedLateness).count());
  return growth <= AllowedGrowth && responsive ? 0 : 1;
}
