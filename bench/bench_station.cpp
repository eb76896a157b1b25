// The station against one slot: `strovane station` with its slots on simulated ports (each pacing its bytes at the
// line speed), each port a bench of units plugged in one after another; each unit is unplugged 1 s after its result
// and the next plugged in at once.
//
//   ratio           40 units on 8 slots, 5 each, over 40 units in a row on one slot: from the first unit plugged in to
//                   the last result (ceiling 0.17; 0.125 would be eight slots with nothing lost)
//   run_ratio       the slowest run on 8 slots over a lone run (the median of the one slot's runs), a run counted from
//                   its first step to its result (ceiling 1.03)
//   claim_ms        the slowest claim on 8 slots, from asking the record store to the run's first step (one slot's
//                   median besides: lone_claim_ms)
//   idle_percent    the station's CPU with 8 slots and no unit, over 10 s, in per cent of a core (ceiling 2)
//   one_slot_s, eight_slots_s, lone_run_s, slowest_run_s: the times themselves
//
// Runs with a home and XDG folders of its own (own_home.h); each phase's station has a record store of its own.

#include "bench_figures.h"
#include "bench_line.h"
#include "cli_process.h"
#include "own_home.h"
#include "sim/serial_server.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QHash>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace strovane;
using bench::cpuSecondsOf;
using bench::die;
using bench::median;
using namespace std::chrono_literals;

namespace {

constexpr int Slots = 8;
constexpr int UnitsPerSlot = 5;
constexpr int Units = Slots * UnitsPerSlot;
constexpr auto GoneAfterResult = 1s;
constexpr auto IdleSpan = 10s;
constexpr double RatioCeiling = 0.17;
constexpr double RunRatioCeiling = 1.03;
constexpr double IdleCeilingPercent = 2.0;
constexpr auto PhaseBound = 10min;

// One phase: a station on `slots` ports, `perSlot` units on each.
struct Phase {
  int slots;
  int perSlot;
  QTemporaryDir folder;
  std::vector<std::unique_ptr<sim::SerialServer>> ports;
  std::unique_ptr<QProcess> station;
  QByteArray unread;
  QElapsedTimer clock;
  std::vector<int> plugged;             // units plugged in so far, per slot
  std::vector<qint64> claimedAt;        // per slot: when the claim of its unit's record was asked for (ms on `clock`)
  std::vector<qint64> runningAt;        // per slot: when its run under way took its first step
  QList<double> runSeconds;             // from the first step to the result
  QList<double> claimSeconds;           // from the claim to the first step
  std::vector<QString> stepOf;          // per slot: the step under way, and since when
  std::vector<qint64> stepSince;
  QHash<QString, QList<double>> stepSeconds;  // each step's time, by its name ("result": the last step to the result)
  int results = 0;
  int failures = 0;
  qint64 lastResultMs = 0;

  Phase(int slotCount, int unitsEach) : slots(slotCount), perSlot(unitsEach) {
    plugged.assign(std::size_t(slots), 0);
    claimedAt.assign(std::size_t(slots), 0);
    runningAt.assign(std::size_t(slots), -1);
    stepOf.assign(std::size_t(slots), {});
    stepSince.assign(std::size_t(slots), 0);
    const QString records = test::writeRecords(folder.path(), slots * perSlot);
    QStringList arguments{QStringLiteral("station"), QStringLiteral("--records"), records, QStringLiteral("--json")};
    for (int i = 0; i < slots; ++i) {
      auto port = std::make_unique<sim::SerialServer>();
      port->unplug();
      port->setPacing(true);
      if (!port->start())
        die("a simulated port would not open");
      arguments << QStringLiteral("--port") << port->devicePath();
      ports.push_back(std::move(port));
    }
    station = test::startCli(QStringLiteral(STROVANE_CLI), arguments, folder.path(),
                             test::privateUserFolders(folder.path(), QStringLiteral("station")));
    QObject::connect(station.get(), &QProcess::readyReadStandardOutput, station.get(), [this] { read(); });
    if (!station->waitForStarted())
      die("the station did not start");
  }
  ~Phase() {
    if (station->state() != QProcess::NotRunning) {
      station->kill();
      station->waitForFinished();
    }
  }

  int slotOf(const QString& port) const {
    for (int i = 0; i < slots; ++i)
      if (ports[std::size_t(i)]->devicePath() == port)
        return i;
    return -1;
  }

  void plugNext(int slot) {
    int& count = plugged[std::size_t(slot)];
    if (count >= perSlot)
      return;
    ports[std::size_t(slot)]->plugIn(test::unitNumbered(1 + slot * perSlot + count));
    ++count;
  }

  void read() {
    unread += station->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = unread.indexOf('\n')) >= 0) {
      const QJsonObject event = QJsonDocument::fromJson(unread.first(end)).object();
      unread.remove(0, end + 1);
      if (event.value(QStringLiteral("event")).toString() != QStringLiteral("slot"))
        continue;
      const int slot = slotOf(event.value(QStringLiteral("port")).toString());
      const QString state = event.value(QStringLiteral("state")).toString();
      if (slot < 0)
        continue;
      if (state == QStringLiteral("claiming")) {
        claimedAt[std::size_t(slot)] = clock.elapsed();
        runningAt[std::size_t(slot)] = -1;
      }
      if (!stepOf[std::size_t(slot)].isEmpty() && (state != QStringLiteral("running") ||
                                                   event.value(QStringLiteral("step")).toString() != stepOf[std::size_t(slot)])) {
        stepSeconds[stepOf[std::size_t(slot)]].append(double(clock.elapsed() - stepSince[std::size_t(slot)]) / 1000.0);
        stepOf[std::size_t(slot)].clear();
      }
      if (state == QStringLiteral("running") && stepOf[std::size_t(slot)].isEmpty()) {
        stepOf[std::size_t(slot)] = event.value(QStringLiteral("step")).toString();
        stepSince[std::size_t(slot)] = clock.elapsed();
      }
      if (state == QStringLiteral("claiming")) {
      } else if (state == QStringLiteral("running")) {
        if (runningAt[std::size_t(slot)] < 0) {
          runningAt[std::size_t(slot)] = clock.elapsed();
          claimSeconds.append(double(runningAt[std::size_t(slot)] - claimedAt[std::size_t(slot)]) / 1000.0);
        }
      } else if (state == QStringLiteral("passed") || state == QStringLiteral("failed") ||
                 state == QStringLiteral("refused")) {
        ++results;
        failures += state != QStringLiteral("passed");
        lastResultMs = clock.elapsed();
        if (state == QStringLiteral("passed"))
          runSeconds.append(double(lastResultMs - runningAt[std::size_t(slot)]) / 1000.0);
        QTimer::singleShot(GoneAfterResult, station.get(), [this, slot] {
          ports[std::size_t(slot)]->unplug();
          plugNext(slot);
        });
      }
    }
  }

  // From the first unit plugged in to the last result, in seconds.
  double work() {
    clock.start();
    for (int i = 0; i < slots; ++i)
      plugNext(i);
    if (!test::waitUntil(station.get(), &QProcess::readyReadStandardOutput,
                         [this] { return results >= slots * perSlot; }, PhaseBound))
      die("the station did not finish its units in time");
    if (failures > 0)
      die("a unit did not pass");
    return double(lastResultMs) / 1000.0;
  }

  double idlePercent() {
    // The last units go, and the station waits with every slot empty.
    QEventLoop settle;
    QTimer::singleShot(GoneAfterResult + 3s, &settle, &QEventLoop::quit);
    settle.exec();
    const double before = cpuSecondsOf(station->processId());
    QElapsedTimer span;
    span.start();
    QEventLoop idle;
    QTimer::singleShot(IdleSpan, &idle, &QEventLoop::quit);
    idle.exec();
    return 100.0 * (cpuSecondsOf(station->processId()) - before) / (double(span.elapsed()) / 1000.0);
  }
};

// Lets the station open its ports before the first unit comes.
void settleStart() {
  QEventLoop loop;
  QTimer::singleShot(2s, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::enterOwnHome(30min);
  QCoreApplication app(argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("strovane.*.debug=false"));

  double oneSlot = 0;
  double loneRun = 0;
  double loneClaim = 0;
  {
    Phase one(1, Units);
    settleStart();
    oneSlot = one.work();
    loneRun = median(one.runSeconds);
    loneClaim = median(one.claimSeconds);
    std::printf("one slot: %d units in %.1f s, a run %.2f s (median)\n", Units, oneSlot, loneRun);
    for (auto it = one.stepSeconds.cbegin(); it != one.stepSeconds.cend(); ++it)
      std::printf("  %s %.3f s\n", qPrintable(it.key()), median(it.value()));
  }
  double eightSlots = 0;
  double slowest = 0;
  double slowestClaim = 0;
  double idle = 0;
  {
    Phase eight(Slots, UnitsPerSlot);
    settleStart();
    eightSlots = eight.work();
    slowest = *std::max_element(eight.runSeconds.cbegin(), eight.runSeconds.cend());
    slowestClaim = *std::max_element(eight.claimSeconds.cbegin(), eight.claimSeconds.cend());
    for (auto it = eight.stepSeconds.cbegin(); it != eight.stepSeconds.cend(); ++it)
      std::printf("  %s %.3f s\n", qPrintable(it.key()), median(it.value()));
    std::printf("%d slots: %d units in %.1f s, runs %.2f s (median) to %.2f s\n", Slots, Units, eightSlots,
                median(eight.runSeconds), slowest);
    idle = eight.idlePercent();
  }
  const double ratio = eightSlots / oneSlot;
  const double runRatio = slowest / loneRun;
  std::printf("RESULT station ratio=%.3f ratio_to_ceiling=%.2f run_ratio=%.3f run_ratio_to_ceiling=%.2f "
              "idle_percent=%.2f idle_to_ceiling=%.2f one_slot_s=%.1f eight_slots_s=%.1f lone_run_s=%.2f "
              "slowest_run_s=%.2f claim_ms=%.0f lone_claim_ms=%.0f units=%d slots=%d\n",
              ratio, ratio / RatioCeiling, runRatio, runRatio / RunRatioCeiling, idle, idle / IdleCeilingPercent,
              oneSlot, eightSlots, loneRun, slowest, 1000 * slowestClaim, 1000 * loneClaim, Units, Slots);
  return 0;
}
