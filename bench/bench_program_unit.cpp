// Programs the simulated unit from a record, as the window does (the session on Qt's serial port, timers and clock),
// with the simulator program pacing its pseudo-terminal at the line speeds set on it: 10 bit times a byte.
//
//   s      the run's time, from the click to its end
//   ratio  against the least the run can take: its fixed waits (the run's own constants) and the wire time
//          of every byte it sent and received, each at the line speed it went at (floor 1.0). Median of three runs.

#include "bench_figures.h"
#include "own_home.h"
#include "platform/qt_serial_port.h"
#include "production_on_sim.h"
#include "wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

using namespace strovane;
using bench::die;
using bench::median;
using namespace std::chrono_literals;

namespace {

constexpr int Runs = 3;
constexpr int BitsPerByte = 10;
// The run's own fixed waits for a unit that already holds its human-readable serial number.
constexpr std::chrono::duration<double> FixedWaits = ProgramUnitRun::VersionGap + ProgramUnitRun::BootloaderSettle +
                                                     ProgramUnitRun::LeaveGap + ProgramUnitRun::LeaveSettle +
                                                     ProgramUnitRun::IdSettle;

// The Qt serial port, counting the bytes that go each way at each line speed.
class CountingPort final : public SerialPort {
 public:
  CountingPort() {
    QObject::connect(&port_, &SerialPort::readyRead, this, &SerialPort::readyRead);
    QObject::connect(&port_, &SerialPort::openChanged, this, &SerialPort::openChanged);
    QObject::connect(&port_, &SerialPort::vanished, this, &SerialPort::vanished);
  }
  OpenResult open(const QString& devicePath) override { return port_.open(devicePath); }
  void close() override { port_.close(); }
  bool isOpen() const override { return port_.isOpen(); }
  QString devicePath() const override { return port_.devicePath(); }
  void setLineSettings(const LineSettings& settings) override { port_.setLineSettings(settings); }
  LineSettings lineSettings() const override { return port_.lineSettings(); }
  bool write(const QByteArray& bytes) override {
    bytesAt[port_.lineSettings().baud] += bytes.size();
    return port_.write(bytes);
  }
  QByteArray readAll() override {
    const QByteArray bytes = port_.readAll();
    bytesAt[port_.lineSettings().baud] += bytes.size();
    return bytes;
  }
  void clearInput() override { port_.clearInput(); }
  void drain() override { port_.drain(); }
  QString errorString() const override { return port_.errorString(); }

  double wireSeconds() const {
    double seconds = 0;
    for (const auto& [baud, count] : bytesAt)
      seconds += double(count) * BitsPerByte / baud;
    return seconds;
  }
  std::map<qint32, qint64> bytesAt;

 private:
  QtSerialPort port_;
};

struct Run {
  double seconds = 0;
  double floor = 0;
};

Run programOnce(const QString& folder) {
  CountingPort port;
  bench::ProductionOnSim production(port, folder, {QStringLiteral("--pace")});
  if (!production.problem.isEmpty())
    die(qPrintable(production.problem));

  ProgramUnitRun& run = production.session->programRun;
  bool completed = false;
  QObject::connect(&run, &ProgramUnitRun::finished, &run, [&](const RunOutcome& outcome) { completed = outcome.completed; });
  port.bytesAt.clear();
  QElapsedTimer elapsed;
  elapsed.start();
  production.session->programUnit();
  test::waitUntil(&run, &ProgramUnitRun::finished, [&] { return !run.busy(); }, 60s);
  const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
  if (!completed)
    die(qPrintable(QStringLiteral("the run did not complete: ") + run.logText()));
  return {seconds, FixedWaits.count() + port.wireSeconds()};
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::enterOwnHome();
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;

  QList<double> ratios, seconds;
  double floor = 0;
  for (int i = 0; i < Runs; ++i) {
    const Run r = programOnce(folder.path());
    ratios.append(r.seconds / r.floor);
    seconds.append(r.seconds);
    floor = r.floor;
    std::printf("run %d: %.3f s against %.3f s of fixed waits and wire time\n", i + 1, r.seconds, r.floor);
  }
  std::printf("RESULT program_unit ratio=%.3f s=%.3f floor_s=%.3f\n", median(ratios), median(seconds), floor);
  return 0;
}
