// Uploads a 1,000-block relay image to the unit simulator over a pseudo-terminal, as the window does.
//
//  (a) paced: the simulator paces the line at 115200 baud (10 bits a byte). The transfer time, from the first
//      block leaving to the last acknowledgement judged, against the wire time of every block frame and
//      acknowledgement frame: paced_ratio, floor 1.0. Best of three runs; the median run and the median block
//      cycle are printed too, with the number of cycles stalled by more than 20 ms (the machine's own pauses).
//  (b) unpaced: blocks per second against a bare request/acknowledgement ping-pong of the same frame sizes between
//      two processes over a pseudo-terminal with blocking reads and writes: unpaced_ratio, ceiling 1.0. Also
//      against a minimal event-driven client that sends the same frames to the simulator, the most any program on
//      an event loop gets from it: sim_client_ratio, floor 0.9. The client meets the unit as the tool does (polled,
//      stopped, into its bootloader, a quiet second before the first block), because the conditions move the
//      figure more than the program does: right after the simulator starts, the scheduler still keeps it on the
//      client's core, where a hand-over costs far less than a wake-up across cores. That fresh start is printed as
//      fresh_client_ratio. one_core_ratio compares tool and client with both ends held on one core, where the
//      block cycle itself is all that differs. Medians of five rounds.
//
// Before its first block the sender waits for its first tick (one second, to let a stopped poll fall silent);
// that wait is printed as arm_ms and is not part of the ratios.

#include "bench_figures.h"
#include "own_home.h"
#include "session/unit_session.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "platform/qt_serial_port.h"
#include "serial/frame_codec.h"
#include "serial/protocol.h"
#include "serial/requests.h"
#include "tools/image_builder.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

using namespace strovane;
using bench::die;
using bench::median;
using namespace std::chrono_literals;

namespace {

constexpr int Blocks = 1000;
constexpr qint32 Baud = 115200;
constexpr int BitsPerByte = 10;
constexpr int PacedRuns = 3;
constexpr int UnpacedRounds = 5;
constexpr qint64 StallNs = 20'000'000;
constexpr auto StepTimeout = 10s;
constexpr auto UploadTimeout = 120s;
const QByteArray RelaySerial = QByteArray::fromHex("7D101234");  // the simulator's default unit, ID 1

// The simulator program on a pseudo-terminal of its own, for one run.
class Simulator {
 public:
  Simulator(const QString& link, bool paced) : link_(link) {
    QStringList args{QStringLiteral("--serial-link"), link};
    if (paced)
      args << QStringLiteral("--pace");
    process_.start(QStringLiteral(STROVANE_UNIT_SIM), args);
    if (!process_.waitForStarted() || !process_.waitForReadyRead(5000))
      die("the unit simulator did not start");
  }
  ~Simulator() {
    process_.terminate();
    process_.waitForFinished();
  }
  const QString& link() const { return link_; }

 private:
  QString link_;
  QProcess process_;
};

struct Upload {
  double seconds = 0;     // first block out to last acknowledgement judged
  double armSeconds = 0;  // click to first block
  QList<qint64> cycles;   // ns between consecutive blocks
};

// The tool's own upload: a technician's poll, Enter Bootload, poll again, Upload.
Upload toolUpload(const QString& folder, const QString& link) {
  test::FakeDialogs dialogs;
  QtPlatform qt(dialogs, {}, {folder, {}});
  SerialPort& port = qt.platform().serialPort;
  UnitSession session(qt.platform());
  port.setLineSettings({Baud});
  if (!port.open(link).ok())
    die("cannot open the simulator's line");

  auto& panels = session.panels;
  session.commands.startPolling();
  if (!test::waitUntil(&panels, &ProcessorPanels::changed, [&] { return panels.display().versionKnown(); }, StepTimeout))
    die("the relay did not answer the poll");
  session.commands.toggleRelayBootloader();
  session.commands.startPolling();
  if (!test::waitUntil(&panels, &ProcessorPanels::changed, [&] { return panels.relay().uploadEnabled; }, StepTimeout))
    die("the relay bootloader did not report itself");

  QElapsedTimer clock;
  QList<qint64> sentAt;
  bool completed = false, ended = false;
  QObject::connect(&session.upload, &FirmwareUpload::progress, &session,
                   [&](Processor, int, int) { sentAt.append(clock.nsecsElapsed()); });
  QObject::connect(&session.upload, &FirmwareUpload::finished, &session, [&](const UploadOutcome& outcome) {
    completed = outcome.completed;
    if (!completed)
      std::fprintf(stderr, "upload: %s: %s\n", qPrintable(outcome.title), qPrintable(outcome.text));
    ended = true;
  });
  clock.start();
  session.uploadFirmware(Processor::Relay);
  test::waitUntil(&session.upload, &FirmwareUpload::finished, [&] { return ended; }, UploadTimeout);
  const qint64 endNs = clock.nsecsElapsed();
  if (!completed || sentAt.size() != Blocks)
    die("the upload did not complete");

  Upload u;
  u.armSeconds = double(sentAt.first()) / 1e9;
  u.seconds = double(endNs - sentAt.first()) / 1e9;
  for (int i = 1; i < sentAt.size(); ++i)
    u.cycles.append(sentAt[i] - sentAt[i - 1]);
  return u;
}

struct Exchange {
  QByteArray request;  // wire bytes of a block frame
  int replySize = 0;   // wire bytes of its acknowledgement frame
};

QList<Exchange> exchanges(const QByteArray& image) {
  const QByteArray head =
      bytes({serial::address::RelayBootloader, quint8(serial::Command::WriteBlock)}) + RelaySerial;
  QList<Exchange> out;
  for (int i = 0; i < Blocks; ++i) {
    const QByteArray block = QByteArray(head + image.mid(64 + i * 69, 68));
    const QByteArray ack = QByteArray(head + bytes({quint8(i >> 8), quint8(i), 0, 0}));
    out.append({serial::encodeFrame(block), int(serial::encodeFrame(ack).size())});
  }
  return out;
}

struct ClientRun {
  double seconds = 0;
  QList<qint64> cycles;  // ns between consecutive blocks
};

enum class Meeting {
  Fresh,       // the bootloader entered straight after the simulator started, and the first block at once
  LikeTheTool  // polled, stopped, the bootloader entered, polled and stopped again, a quiet second
};

// Lets events run for `duration`, whatever the unit sends meanwhile being read and set aside.
void listen(QSerialPort& port, std::chrono::milliseconds duration) {
  QEventLoop loop;
  QObject::connect(&port, &QSerialPort::readyRead, &loop, [&] { port.readAll(); });
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

// A minimal event-driven client: the same block frames to the simulator's relay bootloader, each sent as soon as
// the bytes of the previous acknowledgement are in.
ClientRun simClient(const QString& link, const QList<Exchange>& script, Meeting meeting) {
  QSerialPort port;
  port.setPortName(link);
  if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(Baud))
    die("cannot open the simulator's line");
  auto send = [&](const QByteArray& bytes) {
    if (::write(int(port.handle()), bytes.constData(), size_t(bytes.size())) != bytes.size())
      die("short write");
  };
  auto pollFor = [&](std::chrono::milliseconds duration) {
    send(serial::encodeFrame(serial::request::startPolling()));
    listen(port, duration);
    send(serial::encodeFrame(serial::request::stopPolling()));
    listen(port, 20ms);
  };
  if (meeting == Meeting::LikeTheTool)
    pollFor(400ms);
  send(serial::encodeFrame(serial::request::relayBootloadEnter(1, RelaySerial)));  // answered by nothing
  if (meeting == Meeting::LikeTheTool) {
    pollFor(400ms);
    listen(port, FirmwareUpload::ReplyTimeout);  // the tool's first block waits for the first tick
  }
  qsizetype index = 0, got = 0;
  QElapsedTimer clock;
  ClientRun run;
  qint64 lastSent = 0;
  QEventLoop loop;
  QObject::connect(&port, &QSerialPort::readyRead, &loop, [&] {
    got += port.readAll().size();
    while (index < script.size() && got >= script[index].replySize) {
      got -= script[index].replySize;
      if (++index == script.size()) {
        loop.quit();
        return;
      }
      send(script[index].request);
      const qint64 now = clock.nsecsElapsed();
      run.cycles.append(now - lastSent);
      lastSent = now;
    }
  });
  QTimer::singleShot(UploadTimeout, &loop, &QEventLoop::quit);
  clock.start();
  send(script.first().request);
  loop.exec();
  if (index != script.size())
    die("the simulator did not acknowledge every block");
  run.seconds = double(clock.nsecsElapsed()) / 1e9;
  return run;
}

// Holds this process, and the simulators it starts from now on, to one core; or frees them again.
void holdToOneCore(bool hold) {
  static cpu_set_t everyCore = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
  }();
  cpu_set_t set = everyCore;
  if (hold) {
    int first = 0;
    while (!CPU_ISSET(first, &everyCore))
      ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
  }
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    die("cannot set the CPU affinity");
}

// Two processes, blocking reads and writes, the same sizes. Exchanges per second.
double pingPong(const QList<Exchange>& script) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    die("no pseudo-terminal");
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B115200);
  tcsetattr(slave, TCSANOW, &tio);

  auto readFully = [](int fd, char* buffer, qsizetype count) {
    for (qsizetype got = 0; got < count;) {
      const ssize_t n = ::read(fd, buffer + got, size_t(count - got));
      if (n <= 0)
        return false;
      got += n;
    }
    return true;
  };
  char buffer[512] = {};
  const pid_t child = fork();
  if (child == 0) {  // the unit's side: read a request, answer it
    for (const Exchange& e : script)
      if (!readFully(master, buffer, e.request.size()) || ::write(master, buffer, size_t(e.replySize)) != e.replySize)
        _exit(1);
    _exit(0);
  }
  QElapsedTimer clock;
  clock.start();
  for (const Exchange& e : script)
    if (::write(slave, e.request.constData(), size_t(e.request.size())) != e.request.size() ||
        !readFully(slave, buffer, e.replySize))
      die("ping-pong failed");
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  int status = 0;
  waitpid(child, &status, 0);
  ::close(slave);
  ::close(master);
  return double(script.size()) / seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::enterOwnHome();
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  const QByteArray image = buildFirmwareImage('R', Blocks);
  QFile file(QDir(folder.path()).filePath(FirmwareUpload::target(Processor::Relay).fileName));
  if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
    die("cannot write the image");
  file.close();
  const QString link = QDir(folder.path()).filePath(QStringLiteral("unit"));

  const QList<Exchange> script = exchanges(image);
  qint64 wireBytes = 0;
  for (const Exchange& e : script)
    wireBytes += e.request.size() + e.replySize;
  const double wireSeconds = double(wireBytes * BitsPerByte) / Baud;

  QList<double> pacedRatios;
  QList<qint64> cycles;
  double armSeconds = 0;
  for (int run = 0; run < PacedRuns; ++run) {
    Simulator sim(link, true);
    const Upload u = toolUpload(folder.path(), sim.link());
    pacedRatios.append(u.seconds / wireSeconds);
    cycles += u.cycles;
    armSeconds = u.armSeconds;
  }
  const qsizetype stalls = std::count_if(cycles.cbegin(), cycles.cend(), [](qint64 ns) { return ns > StallNs; });
  const double wirePerBlock = wireSeconds / Blocks;
  const double cycleRatio = double(median(cycles)) / 1e9 / wirePerBlock;
  double clientCycleRatio = 0;
  {
    Simulator sim(link, true);
    clientCycleRatio = double(median(simClient(sim.link(), script, Meeting::LikeTheTool).cycles)) / 1e9 / wirePerBlock;
  }

  auto toolRate = [&] {
    Simulator sim(link, false);
    return Blocks / toolUpload(folder.path(), sim.link()).seconds;
  };
  auto clientRate = [&](Meeting meeting) {
    Simulator sim(link, false);
    return Blocks / simClient(sim.link(), script, meeting).seconds;
  };
  QList<double> toolRates, clientRates, freshClientRates, pingPongRates, oneCoreTool, oneCoreClient;
  for (int round = 0; round < UnpacedRounds; ++round) {
    toolRates.append(toolRate());
    clientRates.append(clientRate(Meeting::LikeTheTool));
    freshClientRates.append(clientRate(Meeting::Fresh));
    pingPongRates.append(pingPong(script));
    holdToOneCore(true);
    oneCoreTool.append(toolRate());
    oneCoreClient.append(clientRate(Meeting::LikeTheTool));
    holdToOneCore(false);
  }
  const double blocksPerSecond = median(toolRates);
  const double unpacedRatio = blocksPerSecond / median(pingPongRates);
  const double clientRatio = blocksPerSecond / median(clientRates);
  const double freshClientRatio = blocksPerSecond / median(freshClientRates);
  const double oneCoreRatio = median(oneCoreTool) / median(oneCoreClient);

  std::printf("paced:   wire time %.3f s (%lld bytes at %d baud); runs %.3f %.3f %.3f x wire; median block cycle %.3f x; "
              "%lld of %lld cycles stalled over 20 ms; arm %.0f ms\n"
              "         a minimal event-driven client's median block cycle on the same line: %.3f x\n",
              wireSeconds, static_cast<long long>(wireBytes), Baud, pacedRatios[0], pacedRatios[1], pacedRatios[2],
              cycleRatio, static_cast<long long>(stalls), static_cast<long long>(cycles.size()), armSeconds * 1000,
              clientCycleRatio);
  std::printf("unpaced: tool %.0f blocks/s, event-driven client to the simulator %.0f/s (fresh start %.0f/s), bare "
              "ping-pong %.0f/s; on one core tool %.0f/s, client %.0f/s (medians of %d)\n",
              blocksPerSecond, median(clientRates), median(freshClientRates), median(pingPongRates), median(oneCoreTool),
              median(oneCoreClient), UnpacedRounds);
  std::printf("RESULT serial_upload paced_ratio=%.3f unpaced_ratio=%.3f blocks_per_s=%.0f paced_median_run=%.3f "
              "paced_cycle_ratio=%.3f client_cycle_ratio=%.3f sim_client_ratio=%.3f fresh_client_ratio=%.3f one_core_ratio=%.3f "
              "arm_ms=%.0f\n",
              *std::min_element(pacedRatios.cbegin(), pacedRatios.cend()), unpacedRatio, blocksPerSecond,
              median(pacedRatios), cycleRatio, clientCycleRatio, clientRatio, freshClientRatio, oneCoreRatio,
              armSeconds * 1000);
  return 0;
}
