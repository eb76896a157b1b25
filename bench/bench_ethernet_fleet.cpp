// A rack's Ethernet modules updated in one go against one at a time: eight simulated modules (one simulator program,
// answering from 127.0.0.1 to 127.0.0.8) each sent the same 2,000-block image by the command-line program, first by
// `strovane ethernet program --module 127.0.0.K` for each module in turn, then by one
// `strovane ethernet program --all --parallel 4`. Every run is a process of its own, timed from its start to its exit:
// its own listening for modules, capture, transfer and release are all in it.
//
//   rack_s            the rack update's wall time
//   sequential_s      the eight single-module runs' wall times added up
//   longest_single_s  the longest of them
//   ratio             rack_s over sequential_s (ceiling 0.35: four at a time, the rack saves well over half)
//   longest_ratio     rack_s over longest_single_s (ceiling 2.5: eight modules four at a time are two rounds of
//                     transfers; the whole rack may take no more than two and a half runs of one module)
//
// Each simulated module acknowledges a program block 2 ms after it arrives (--eth-ack-delay 2), as a real module
// writing the block into its flash does. Without that wait a module on loopback answers at once, a transfer is a
// ping-pong that keeps a core busy, and with two cores the rack's four transfers at once could not go faster than
// two: the figure would measure the machine's cores, not what the rack update overlaps, the modules' waits.
//
// The result line is printed whatever the figures; a run that fails, or a figure over its ceiling, then ends the
// benchmark with a failure and the reason on standard error. Runs in a home of its own (own_home.h), and re-runs
// itself inside a private network namespace unless STROVANE_IN_NETNS is set (needs root): the program's discovery
// broadcast and the bootloaders' group stay on loopback there.

#include "bench_figures.h"
#include "multicast_route.h"
#include "own_home.h"
#include "private_network.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace strovane;
using bench::die;

namespace {

constexpr int Modules = 8;
constexpr int Parallel = 4;
constexpr int Blocks = 2000;
constexpr int BlockBytes = 24;
constexpr int AckDelayMs = 2;
constexpr double RatioCeiling = 0.35;
constexpr double LongestRatioCeiling = 2.5;
// Far beyond what a run takes (a single module about 7 s, the rack about 15 s): only a hung run meets them.
constexpr int SimulatorStartMs = 10000;
constexpr int RunLimitMs = 120000;

QString moduleAddress(int k) { return QStringLiteral("127.0.0.%1").arg(k); }

// The simulator program serving the eight modules, up once it has printed its pseudo-terminal's path: it does so
// after every module's sockets are bound.
class Simulator {
 public:
  Simulator() {
    process_.start(QStringLiteral(STROVANE_UNIT_SIM),
                   {QStringLiteral("--udp"), QStringLiteral("--eth-modules"), QString::number(Modules),
                    QStringLiteral("--eth-image-bytes"), QString::number(Blocks * BlockBytes),
                    QStringLiteral("--eth-ack-delay"), QString::number(AckDelayMs)});
    if (!process_.waitForStarted(SimulatorStartMs) || !process_.waitForReadyRead(SimulatorStartMs))
      die(qPrintable(QStringLiteral("the unit simulator did not start: ") +
                     QString::fromLocal8Bit(process_.readAllStandardError()).trimmed()));
  }
  ~Simulator() {
    process_.terminate();
    process_.waitForFinished();
  }
  bool running() const { return process_.state() == QProcess::Running; }

 private:
  QProcess process_;
};

struct Run {
  double seconds = 0;
  QJsonObject result;  // the last line on standard output
};

// One `strovane ethernet program ...` in `folder`, timed from its start to its exit; dies unless it exits 0 with a
// result that says ok.
Run program(const QString& folder, const QStringList& arguments, const QString& what) {
  QProcess cli;
  cli.setWorkingDirectory(folder);
  QElapsedTimer clock;
  clock.start();
  cli.start(QStringLiteral(STROVANE_CLI), QStringList{QStringLiteral("ethernet"), QStringLiteral("program")} + arguments);
  if (!cli.waitForStarted())
    die(qPrintable(what + QStringLiteral(": strovane did not start")));
  const bool ended = cli.waitForFinished(RunLimitMs);
  Run run;
  run.seconds = double(clock.nsecsElapsed()) / 1e9;
  const QString err = QString::fromLocal8Bit(cli.readAllStandardError()).trimmed();
  if (!ended)
    die(qPrintable(what + QStringLiteral(": strovane did not end within %1 s").arg(RunLimitMs / 1000)));
  if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
    die(qPrintable(what + QStringLiteral(": strovane exited with %1: ").arg(cli.exitCode()) + err));
  const QList<QByteArray> lines = cli.readAllStandardOutput().trimmed().split('\n');
  run.result = QJsonDocument::fromJson(lines.last()).object();
  if (run.result.value(QStringLiteral("event")).toString() != QStringLiteral("result") ||
      !run.result.value(QStringLiteral("ok")).toBool())
    die(qPrintable(what + QStringLiteral(": no ok result on the last line: ") + QString::fromUtf8(lines.last())));
  return run;
}

QStringList imageArguments(const QString& image) {
  return {QStringLiteral("--image"), image, QStringLiteral("--json")};
}

// Dies unless the rack's result names every module, each programmed with every block.
void checkRack(const QJsonObject& result) {
  const QJsonObject summary = result.value(QStringLiteral("summary")).toObject();
  const int modules = summary.value(QStringLiteral("modules")).toInt();
  const int programmed = summary.value(QStringLiteral("programmed")).toInt();
  if (modules != Modules || programmed != Modules)
    die(qPrintable(QStringLiteral("rack update: %1 of %2 modules programmed, %3 expected")
                       .arg(programmed)
                       .arg(modules)
                       .arg(Modules)));
  QSet<QString> addresses;
  for (const QJsonValue& value : result.value(QStringLiteral("modules")).toArray()) {
    const QJsonObject m = value.toObject();
    const QString address = m.value(QStringLiteral("address")).toString();
    if (m.value(QStringLiteral("result")).toString() != QStringLiteral("programmed") ||
        m.value(QStringLiteral("blocks")).toInt() != Blocks)
      die(qPrintable(QStringLiteral("rack update: module ") + address + QStringLiteral(" was not sent every block")));
    addresses.insert(address);
  }
  for (int k = 1; k <= Modules; ++k)
    if (!addresses.contains(moduleAddress(k)))
      die(qPrintable(QStringLiteral("rack update: module ") + moduleAddress(k) + QStringLiteral(" is missing")));
}

}  // namespace

int main(int argc, char* argv[]) {
  test::enterPrivateNetwork(argv);
  bench::enterOwnHome();
  bench::needMulticastRoute();
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  const QString image = QDir(folder.path()).filePath(QStringLiteral("ethernet.cry"));
  QByteArray bytes(Blocks * BlockBytes, '\0');
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 7);
  QFile file(image);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    die("cannot write the image");
  file.close();

  const Simulator simulator;

  // One module at a time, each a run of its own.
  double sequential = 0;
  double longest = 0;
  for (int k = 1; k <= Modules; ++k) {
    const QString address = moduleAddress(k);
    const Run run = program(folder.path(), QStringList{QStringLiteral("--module"), address} + imageArguments(image),
                            QStringLiteral("module ") + address);
    if (run.result.value(QStringLiteral("totalBlocks")).toInt() != Blocks)
      die(qPrintable(QStringLiteral("module ") + address + QStringLiteral(": not every block was sent")));
    sequential += run.seconds;
    longest = std::max(longest, run.seconds);
    std::printf("module %s alone: %.3f s\n", qPrintable(address), run.seconds);
    std::fflush(stdout);
  }

  // The whole rack in one go.
  const Run rack = program(folder.path(),
                           QStringList{QStringLiteral("--all"), QStringLiteral("--parallel"), QString::number(Parallel)} +
                               imageArguments(image),
                           QStringLiteral("rack update"));
  checkRack(rack.result);
  std::printf("rack, %d at a time: %.3f s (%.3f s by its own count)\n", Parallel, rack.seconds,
              rack.result.value(QStringLiteral("summary")).toObject().value(QStringLiteral("seconds")).toDouble());
  if (!simulator.running())
    die("the unit simulator ended during the benchmark");

  const double ratio = rack.seconds / sequential;
  const double longestRatio = rack.seconds / longest;
  std::printf("RESULT ethernet_fleet modules=%d parallel=%d blocks=%d rack_s=%.3f sequential_s=%.3f "
              "longest_single_s=%.3f ratio=%.3f ceiling=%.2f longest_ratio=%.3f longest_ceiling=%.1f\n",
              Modules, Parallel, Blocks, rack.seconds, sequential, longest, ratio, RatioCeiling, longestRatio,
              LongestRatioCeiling);
  std::fflush(stdout);
  if (ratio > RatioCeiling)
    die(qPrintable(QStringLiteral("the rack update took %1 of the time of one module after another, over the "
                                  "ceiling of %2")
                       .arg(ratio, 0, 'f', 3)
                       .arg(RatioCeiling)));
  if (longestRatio > LongestRatioCeiling)
    die(qPrintable(QStringLiteral("the rack update took %1 times the longest single module's run, over the "
                                  "ceiling of %2")
                       .arg(longestRatio, 0, 'f', 3)
                       .arg(LongestRatioCeiling)));
  return 0;
}
