// The command line's Program Unit against the window's: the same record programmed into a fresh simulated unit
// (the simulator program pacing its pseudo-terminal at the line speeds set on it), by `strovane program` and by a click
// on the window's Program Unit, three times each, taking turns.
//
//   ratio      the command line's time, from exec to its exit, over the window's, from the click to the run's end;
//              median of three each (floor 1.0: the same run, nothing added)
//   start_ms   from exec to the first request the unit hears (median): what the command line costs before it works
//   widgets    how many Qt Widgets or Gui libraries the command-line program had mapped while it ran (0)
//
// Runs with a home and XDG folders of its own (own_home.h). `strovane program` claims the record in its record store
// and marks it programmed, so each of its runs is given a data folder, and so a store, of its own: the record is new
// to the bench every time, as it is to the window, which runs without a store.

#include "bench_figures.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "sample_records.h"
#include "window_benchmark.h"
#include "window_controls.h"
#include "wait.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace strovane;
using bench::die;
using bench::median;
using namespace std::chrono_literals;

namespace {

constexpr int Runs = 3;
const QByteArray Records = test::records::Header + test::records::RackA1;

// A fresh simulated unit on a link in `folder`, tracing what it hears.
struct Unit {
  QProcess process;
  QString link;
  QString trace;

  explicit Unit(const QString& folder, int round) {
    const QDir work(folder);
    link = work.filePath(QStringLiteral("unit%1").arg(round));
    trace = work.filePath(QStringLiteral("trace%1.jsonl").arg(round));
    process.start(QStringLiteral(STROVANE_UNIT_SIM),
                  {QStringLiteral("--serial-link"), link, QStringLiteral("--pace"), QStringLiteral("--trace"), trace});
    if (!process.waitForStarted() || !process.waitForReadyRead(10000))
      die("the unit simulator did not start");
  }
  ~Unit() {
    process.terminate();
    process.waitForFinished();
  }
  // When the unit heard its first request, in milliseconds since the epoch.
  qint64 firstRequestMs() const {
    QFile f(trace);
    if (!f.open(QIODevice::ReadOnly))
      return 0;
    const QJsonObject first = QJsonDocument::fromJson(f.readLine()).object();
    return QDateTime::fromString(first.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
  }
};

int widgetLibrariesMapped(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  if (!maps.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray text = maps.readAll();
  return int(text.count("libQt6Widgets") + text.count("libQt6Gui"));
}

struct CliRun {
  double seconds = 0;
  double startMs = 0;
  int widgets = 0;
};

CliRun programByCommandLine(const QString& folder, int round) {
  Unit unit(folder, round);
  QProcess cli;
  cli.setWorkingDirectory(folder);
  const QString data = QDir(folder).filePath(QStringLiteral("data%1").arg(round));
  if (!QDir().mkpath(data))
    die("cannot make a data folder");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
  cli.setProcessEnvironment(environment);
  const qint64 execMs = QDateTime::currentMSecsSinceEpoch();
  QElapsedTimer elapsed;
  elapsed.start();
  cli.start(QStringLiteral(STROVANE_CLI), {QStringLiteral("program"), QStringLiteral("--port"), unit.link,
                                           QStringLiteral("--records"), QStringLiteral("units.csv"),
                                           QStringLiteral("--record"), QStringLiteral("1")});
  if (!cli.waitForStarted())
    die("strovane did not start");
  CliRun run;
  // Looked at once the run is well under way: everything the program loads, it has loaded by then.
  QTimer::singleShot(1000, &cli, [&] { run.widgets = widgetLibrariesMapped(cli.processId()); });
  test::waitUntil(&cli, &QProcess::finished, [&] { return cli.state() == QProcess::NotRunning; }, 60s);
  run.seconds = double(elapsed.nsecsElapsed()) / 1e9;
  if (cli.exitCode() != 0)
    die(qPrintable(QStringLiteral("strovane program failed: ") + QString::fromLocal8Bit(cli.readAllStandardError())));
  run.startMs = double(unit.firstRequestMs() - execMs);
  return run;
}

double programByWindow(const QString& folder, int round) {
  Unit unit(folder, round);
  test::FakePortCatalog catalog;
  catalog.list = {{1, unit.link, {}}};
  test::FakeDialogs dialogs;
  dialogs.nextFileName = QDir(folder).filePath(QStringLiteral("units.csv"));
  QtPlatform qt(dialogs, {.portCatalog = &catalog}, {folder, {}});
  SessionOptions options;
  options.productionFiles = {QDir(folder).filePath(ProgrammingLog::FileName), QDir(folder).filePath(InstanceSerialFile::FileName)};
  UnitSession session(qt.platform(), options);
  MainWindow window(session);
  window.show();
  test::WindowControls w(window);
  w.listcomm->setCurrentRow(0);
  QTest::mouseClick(w.cmdOpenCSV, Qt::LeftButton);
  w.List1->setCurrentIndex(w.List1->model()->index(0, 0));
  if (!session.records.ready() || !qt.platform().serialPort.isOpen())
    die("the window is not ready to program");
  ProgramUnitRun& run = session.programRun;
  bool completed = false;
  QObject::connect(&run, &ProgramUnitRun::finished, &run, [&](const RunOutcome& outcome) { completed = outcome.completed; });
  QElapsedTimer elapsed;
  elapsed.start();
  QTest::mouseClick(w.cmdProgram, Qt::LeftButton);
  test::waitUntil(&run, &ProgramUnitRun::finished, [&] { return !run.busy(); }, 60s);
  const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
  if (!completed)
    die(qPrintable(QStringLiteral("the window's run did not complete: ") + run.logText()));
  return seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::prepareWindowBenchmark(argv);
  QApplication app(argc, argv);
  bench::styleAndSeconds(argc, argv, 0);
  QTemporaryDir folder;
  QFile records(QDir(folder.path()).filePath(QStringLiteral("units.csv")));
  if (!records.open(QIODevice::WriteOnly) || records.write(Records) != Records.size())
    die("cannot write the record file");
  records.close();

  QList<double> cli, window, start;
  int widgets = 0;
  for (int i = 0; i < Runs; ++i) {
    const CliRun c = programByCommandLine(folder.path(), 2 * i);
    const double w = programByWindow(folder.path(), 2 * i + 1);
    cli.append(c.seconds);
    window.append(w);
    start.append(c.startMs);
    widgets = qMax(widgets, c.widgets);
    std::printf("run %d: command line %.3f s (first request after %.0f ms), window %.3f s\n", i + 1, c.seconds,
                c.startMs, w);
  }
  std::printf("RESULT cli ratio=%.3f start_ms=%.0f cli_s=%.3f window_s=%.3f widgets=%d\n", median(cli) / median(window),
              median(start), median(cli), median(window), widgets);
  return 0;
}
