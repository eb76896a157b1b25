// Sends a 20,000-block Ethernet image to the unit simulator's bootloader over loopback, as the window does: the
// session on Qt's sockets and timers, the simulator program in a process of its own, both in a private network
// namespace where the group 230.10.10.11 leads to loopback.
//
//   datagrams_per_s  program blocks acknowledged per second, first block to last acknowledgement
//   ratio            against a bare ping-pong of the same sizes (a 31-byte request, a 19-byte answer) between two
//                    processes over loopback UDP with blocking calls, measured in the same run (ceiling 1.0)
//   cpu_s            CPU seconds the tool's process used for the transfer
// The two alternate, three rounds each, and the medians are compared: the machine's own noise moves single rounds
// by a tenth and more.
//
// Re-runs itself inside `unshare --net` unless STROVANE_IN_NETNS is set (needs root).

#include "bench_figures.h"
#include "fake_platform.h"
#include "private_network.h"
#include "process_figures.h"
#include "platform/qt_platform.h"
#include "session/unit_session.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace strovane;
using bench::die;
using bench::median;
using namespace std::chrono_literals;

namespace {

constexpr int Blocks = 20000;
constexpr int Rounds = 3;
constexpr int RequestSize = 31;
constexpr int AnswerSize = 19;

// Round trips per second of a bare request and answer between two processes, blocking calls on both sides.
double barePingPong() {
  const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    die("bare ping-pong: cannot bind");
  socklen_t length = sizeof address;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  const pid_t child = ::fork();
  if (child == 0) {
    char buffer[64];
    const char answer[AnswerSize] = {};
    for (int i = 0; i < Blocks; ++i) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      if (::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) < 0)
        ::_exit(1);
      ::sendto(server, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
    ::_exit(0);
  }
  const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
  const char request[RequestSize] = {};
  char buffer[64];
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < Blocks; ++i) {
    ::sendto(client, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (::recv(client, buffer, sizeof buffer, 0) != AnswerSize)
      die("bare ping-pong: short answer");
  }
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  ::waitpid(child, nullptr, 0);
  ::close(client);
  ::close(server);
  return Blocks / seconds;
}

struct Transfer {
  double datagramsPerSecond = 0;
  double cpu = 0;
};

Transfer toolTransfer(const QString& folder) {
  QProcess simulator;
  simulator.start(QStringLiteral(STROVANE_UNIT_SIM),
                  {QStringLiteral("--udp"), QStringLiteral("--serial-link"), QDir(folder).filePath(QStringLiteral("unit")),
                   QStringLiteral("--eth-image-bytes"), QString::number(Blocks * 24)});
  if (!simulator.waitForStarted() || !simulator.waitForReadyRead(10000))
    die("the unit simulator did not start");

  test::FakeSerialPort serialPort;
  test::FakePortCatalog catalog;
  test::FakeDialogs dialogs;
  QtPlatform qt(dialogs, {.serialPort = &serialPort, .portCatalog = &catalog}, {folder, {}});
  UnitSession session(qt.platform());
  session.start();
  session.bootloader.CommandEthernetCapture_Click();
  const EthernetState& state = session.ethernet.state();
  if (!test::waitUntil(&session.ethernet, &EthernetMonitor::changed, [&] { return state.captured; }, 10s))
    die("the simulated bootloader was not captured");

  EthernetTransfer& transfer = session.ethernetTransfer;
  bool done = false;
  bool completed = false;
  QObject::connect(&transfer, &EthernetTransfer::finished, &session, [&](const TransferOutcome& outcome) {
    done = true;
    completed = outcome.completed;
  });
  const double cpuStart = test::processCpuSeconds();
  QElapsedTimer elapsed;
  elapsed.start();
  transfer.start();
  test::waitUntil(&transfer, &EthernetTransfer::finished, [&] { return done; }, 300s);
  const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
  const double cpu = test::processCpuSeconds() - cpuStart;
  if (!completed || transfer.EthernetAckCode() != 8)
    die("the transfer did not complete");
  simulator.terminate();
  simulator.waitForFinished();
  return {Blocks / seconds, cpu};
}

}  // namespace

int main(int argc, char* argv[]) {
  test::enterPrivateNetwork(argv);
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  QFile image(QDir(folder.path()).filePath(EthernetTransfer::ImageFileName));
  if (!image.open(QIODevice::WriteOnly) || image.write(QByteArray(Blocks * 24, '\x3C')) != Blocks * 24)
    die("cannot write the image");
  image.close();

  QList<double> bare, tool, cpu;
  for (int round = 0; round < Rounds; ++round) {
    bare.append(barePingPong());
    const Transfer t = toolTransfer(folder.path());
    tool.append(t.datagramsPerSecond);
    cpu.append(t.cpu);
    std::printf("round %d: bare ping-pong %.0f round trips/s, tool %.0f blocks/s, %.2f CPU s\n", round + 1, bare.last(),
                tool.last(), cpu.last());
  }
  std::printf("RESULT ethernet_transfer ratio=%.3f datagrams_per_s=%.0f cpu_s=%.2f bare_per_s=%.0f\n",
              median(tool) / median(bare), median(tool), median(cpu), median(bare));
  return 0;
}
