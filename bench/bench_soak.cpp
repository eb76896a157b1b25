// A production day in a few minutes: 200 complete Program Unit runs back to back against the simulator program,
// as the window does them (the session on Qt's serial port, timers and clock), one session and one unit for all.
//
//   runs        runs made
//   failures    runs that did not end in "PROGRAMMING COMPLETE"
//   rss_growth  resident memory after the last run against memory after run 20 (less than 1.10 wanted)
//   lost_lines  runs without their well-formed line in "Strovanelog.txt" or in "instance_serial.csv"
//
//   bench_soak [RUNS]     (default 200)

#include "fake_platform.h"
#include "platform/qt_clock.h"
#include "platform/qt_network_interfaces.h"
#include "platform/qt_pause.h"
#include "platform/qt_serial_port.h"
#include "platform/qt_timer.h"
#include "platform/qt_udp_endpoint.h"
#include "session/unit_session.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

constexpr int SettledRun = 20;

const QByteArray Records =
    "Instance,Location,NETBIOS,M/S,Master,ID,IPv4,Mask,Gateway,TCP Port,Type,Key\r\n"
    "Rack A1,Hall 2 Row 4,RACKA1,Master,,61,192.168.10.21,255.255.255.0,192.168.10.1,1243,marlox_kvb_310te,"
    "8F2C61D04BA97E358F2C61D04BA97E35\r\n";

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_soak: %s\n", what);
  std::exit(1);
}

double residentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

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
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
  QTemporaryDir folder;
  const QString work = folder.path();
  QFile records(QDir(work).filePath(QStringLiteral("units.csv")));
  if (!records.open(QIODevice::WriteOnly) || records.write(Records) != Records.size())
    die("cannot write the record file");
  records.close();

  const QString link = QDir(work).filePath(QStringLiteral("unit"));
  QProcess simulator;
  simulator.start(QStringLiteral(STROVANE_UNIT_SIM), {QStringLiteral("--serial-link"), link});
  if (!simulator.waitForStarted() || !simulator.waitForReadyRead(10000))
    die("the unit simulator did not start");

  QtSerialPort port;
  test::FakePortCatalog catalog;
  catalog.list = {{1, link, {}}};
  QtUdpFactory udp;
  QtNetworkInterfaces network;
  QtTimerFactory timers;
  QtClock clock;
  QtPause pause;
  test::FakeDialogs dialogs;
  dialogs.nextFileName = records.fileName();
  Platform platform{port, catalog, udp, network, timers, clock, pause, dialogs, work, QString()};
  SessionOptions options;
  const QString logPath = QDir(work).filePath(QStringLiteral("Strovanelog.txt"));
  const QString outputPath = QDir(work).filePath(QStringLiteral("instance_serial.csv"));
  options.productionFiles = {logPath, outputPath};
  UnitSession session(platform, options);
  session.ports.checkcomms();
  session.ports.listcommClick(0);
  session.records.cmdOpenCSV_Click();
  session.records.List1_Click(0);

  ProgramUnitRun& run = session.programRun;
  int failures = 0;
  double settled = 0;
  for (int i = 1; i <= runs; ++i) {
    run.cmdProgram_Click();
    test::waitUntil(&run, &ProgramUnitRun::finished, [&] { return !run.ProgramBusy(); }, 60s);
    if (!run.logText().endsWith(QStringLiteral("PROGRAMMING COMPLETE"))) {
      ++failures;
      std::fprintf(stderr, "run %d: %s\n", i, qPrintable(run.logText().section(QStringLiteral("\r\n"), -1)));
    }
    if (i == SettledRun)
      settled = residentMegabytes();
    if (i % 20 == 0)
      std::printf("%d runs, %.1f MB\n", i, residentMegabytes()), std::fflush(stdout);
  }
  const double end = residentMegabytes();
  simulator.terminate();
  simulator.waitForFinished();

  // Every run's line, whole: the log's from its date to "OK", the output file's with its eleven values.
  static const QRegularExpression logLine(
      QStringLiteral("^.+ Rec00001  7D101234  7D201234  KVB3101234_R501\\(1\\)   ID61H  'Rack A1         '  "
                     "'Hall 2 Row 4    '  'RACKA1         '  192\\.168\\.010\\.021  255\\.255\\.255\\.000  "
                     "192\\.168\\.010\\.001  Port1243  Key 8F2C\\*{24}7E35  OK\\r$"));
  int goodLog = 0;
  for (const QByteArray& line : lines(logPath))
    goodLog += logLine.match(QString::fromLatin1(line)).hasMatch() ? 1 : 0;
  int goodOutput = 0;
  for (const QByteArray& line : lines(outputPath))
    goodOutput += line == "Rack A1,Hall 2 Row 4,RACKA1,Master,,61,192.168.10.21,255.255.255.0,192.168.10.1,1243,"
                          "KVB3101234_R501(1)\r"
                      ? 1
                      : 0;
  const int lost = (runs - goodLog) + (runs - goodOutput);
  std::printf("RESULT soak runs=%d failures=%d rss_growth=%.3f lost_lines=%d rss_mb=%.1f\n", runs, failures,
              settled > 0 ? end / settled : 0.0, lost, end);
  return failures == 0 && lost == 0 ? 0 : 1;
}
