// A production day in a few minutes: 200 complete Program Unit runs back to back against the simulator program,
// as the window does them (the session on Qt's serial port, timers and clock), one session and one unit for all.
//
//   runs        runs made
//   failures    runs that did not end in "PROGRAMMING COMPLETE"
//   rss_growth  resident memory after the last run against memory after run 20 (less than 1.10 wanted)
//   lost_lines  runs without their well-formed line in "Strovanelog.txt" or in "instance_serial.csv"
//
//   bench_soak [RUNS]     (default 200)

#include "bench_figures.h"
#include "own_home.h"
#include "platform/qt_serial_port.h"
#include "process_figures.h"
#include "production_on_sim.h"
#include "wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace strovane;
using bench::die;
using namespace std::chrono_literals;

namespace {

constexpr int SettledRun = 20;

QList<QByteArray> lines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  QList<QByteArray> out;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.trimmed().isEmpty())
      out.append(line);
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::enterOwnHome();
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
  QTemporaryDir folder;
  QtSerialPort port;
  bench::ProductionOnSim production(port, folder.path(), {});
  if (!production.problem.isEmpty())
    die(qPrintable(production.problem));

  ProgramUnitRun& run = production.session->programRun;
  int failures = 0;
  double settled = 0;
  for (int i = 1; i <= runs; ++i) {
    production.session->programUnit();
    test::waitUntil(&run, &ProgramUnitRun::finished, [&] { return !run.busy(); }, 60s);
    if (!run.logText().endsWith(QStringLiteral("PROGRAMMING COMPLETE"))) {
      ++failures;
      std::fprintf(stderr, "run %d: %s\n", i, qPrintable(run.logText().section(QStringLiteral("\r\n"), -1)));
    }
    if (i == SettledRun)
      settled = test::residentMegabytes();
    if (i % 20 == 0)
      std::printf("%d runs, %.1f MB\n", i, test::residentMegabytes()), std::fflush(stdout);
  }
  const double end = test::residentMegabytes();

  // Every run's line, whole: the log's from its date to "OK", the output file's with its eleven values.
  static const QRegularExpression logLine(
      QStringLiteral("^.+ Rec00001  7D101234  7D201234  KVB3101234_R501\\(1\\)   ID61H  'Rack A1         '  "
                     "'Hall 2 Row 4    '  'RACKA1         '  192\\.168\\.010\\.021  255\\.255\\.255\\.000  "
                     "192\\.168\\.010\\.001  Port1243  Key 8F2C\\*{24}7E35  OK\\r$"));
  int goodLog = 0;
  for (const QByteArray& line : lines(production.logPath))
    goodLog += logLine.match(QString::fromLatin1(line)).hasMatch() ? 1 : 0;
  int goodOutput = 0;
  for (const QByteArray& line : lines(production.outputPath))
    goodOutput += line == "Rack A1,Hall 2 Row 4,RACKA1,Master,,61,192.168.10.21,255.255.255.0,192.168.10.1,1243,"
                          "KVB3101234_R501(1)\r"
                      ? 1
                      : 0;
  const int lost = (runs - goodLog) + (runs - goodOutput);
  std::printf("RESULT soak runs=%d failures=%d rss_growth=%.3f lost_lines=%d rss_mb=%.1f\n", runs, failures,
              settled > 0 ? end / settled : 0.0, lost, end);
  return failures == 0 && lost == 0 ? 0 : 1;
}
