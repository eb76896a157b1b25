// Sends a 20,000-block Ethernet image to the unit simulator's bootloader over loopback, as the window does: the
// session on Qt's sockets and timers, the simulator program in a process of its own, both in a private network
// namespace where the group 230.10.10.11 leads to loopback.
//
//   datagrams_per_s  program blocks acknowledged per second, first block to last acknowledgement
//   ratio            against a bare ping-pong of the same sizes (a 31-byte request, a 19-byte answer) between two
//                    processes over loopback UDP with blocking calls, measured in the same run (ceiling 1.0)
//   cpu_s            CPU seconds the tool's process used for the transfer
//   client_ratio     against a minimal event-driven client (a bare QUdpSocket and a lambda) sending the same blocks
//                    to the same simulator: what the tool adds to Qt's event loop and sockets (floor 1.0)
// The three alternate, three rounds each, and the medians are compared: the machine's own noise moves single rounds
// by a tenth and more. Both exchanges run under the same conditions: on a machine of two cores or more the tool (and
// the ping-pong's first side) on one core, the simulator (and the ping-pong's other side) on another, so that every
// answer is a wake-up across cores for both. Left to the scheduler, a freshly forked ping-pong child shares its
// parent's core for a while, where handing over costs far less, and the bare figure swung by a third between runs.
//
// Re-runs itself inside `unshare --net` unless STROVANE_IN_NETNS is set (needs root).

#include "bench_figures.h"
#include "multicast_route.h"
#include "ethernet/datagrams.h"
#include "fake_platform.h"
#include "own_home.h"
#include "private_network.h"
#include "process_figures.h"
#include "platform/qt_platform.h"
#include "session/unit_session.h"
#include "wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTimer>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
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
constexpr int ToolCore = 0;
constexpr int PeerCore = 1;

// Keeps the calling process (and what it starts from now on) on one core, when the machine has another for the peer.
void pinTo(int core) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2)
    return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}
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
    pinTo(PeerCore);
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

// The simulator program on the peer core, started and ended without a QProcess: the window's event loop watches the
// module's sockets and nothing else, and so does this one.
class Simulator {
 public:
  explicit Simulator(const QString& folder) {
    const QByteArray program = STROVANE_UNIT_SIM;
    const QByteArray link = QFile::encodeName(QDir(folder).filePath(QStringLiteral("unit")));
    const QByteArray bytes = QByteArray::number(Blocks * 24);
    QFile::remove(QString::fromLocal8Bit(link));
    pid_ = ::fork();
    if (pid_ == 0) {
      pinTo(PeerCore);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);
      // Acknowledgements at once: the figure is the tool's side of the exchange.
      ::execl(program.constData(), program.constData(), "--udp", "--serial-link", link.constData(), "--eth-image-bytes",
              bytes.constData(), "--eth-ack-delay", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // It is ready when its pseudo-terminal's link is there.
    for (int i = 0; i < 1000 && !QFileInfo::exists(QString::fromLocal8Bit(link)); ++i)
      ::usleep(10000);
    if (pid_ < 0 || !QFileInfo::exists(QString::fromLocal8Bit(link)))
      die("the unit simulator did not start");
  }
  ~Simulator() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A minimal event-driven client: a bare QUdpSocket and a lambda, capturing the simulator and sending it the same
// blocks, each when the one before is acknowledged; what any program on Qt's event loop and sockets can do against
// the same simulator.
double minimalClient(const QString& folder) {
  const Simulator simulator(folder);
  QUdpSocket socket;
  socket.bind(QHostAddress::AnyIPv4, 0);
  const QHostAddress group(QString::fromLatin1(ethernet::BootloaderGroup));
  const QByteArray identity = QByteArray::fromHex("1234");  // the simulator's
  for (int i = 0; i < 3; ++i)
    socket.writeDatagram(ethernet::capture(identity), group, ethernet::BootloaderPort);
  QThread::msleep(200);  // the simulator takes the captures in
  const QByteArray data(ethernet::BlockDataSize, 'x');
  int k = 0;
  auto send = [&] {
    socket.writeDatagram(ethernet::programBlock(identity, k % ethernet::LastSequence + 1, data), group,
                         ethernet::BootloaderPort);
  };
  QEventLoop loop;
  // A block unanswered this long ends the benchmark: the simulator is not there, or does not answer.
  QTimer unanswered;
  unanswered.setSingleShot(true);
  unanswered.setInterval(EthernetTransfer::AckTimeout);
  QObject::connect(&unanswered, &QTimer::timeout, &loop, [&] {
    die(qPrintable(QStringLiteral("minimal client: block %1 was not acknowledged within %2 s")
                       .arg(k + 1)
                       .arg(EthernetTransfer::AckTimeout.count() / 1000)));
  });
  QObject::connect(&socket, &QUdpSocket::readyRead, &loop, [&] {
    const QNetworkDatagram d = socket.receiveDatagram(2048);
    if (!d.isValid() || d.data().size() != 19)
      return;
    if (++k >= Blocks) {
      unanswered.stop();
      loop.quit();
    } else {
      send();
      unanswered.start();
    }
  });
  QElapsedTimer clock;
  clock.start();
  send();
  unanswered.start();
  loop.exec();
  return Blocks / (double(clock.nsecsElapsed()) / 1e9);
}

Transfer toolTransfer(const QString& folder) {
  const Simulator simulator(folder);

  test::FakeSerialPort serialPort;
  test::FakePortCatalog catalog;
  test::FakeDialogs dialogs;
  QtPlatform qt(dialogs, {.serialPort = &serialPort, .portCatalog = &catalog}, {folder, {}});
  UnitSession session(qt.platform());
  session.start();
  session.bootloader.toggleCapture();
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

  if (!completed || transfer.lastAcknowledgementCode() != 8)
    die("the transfer did not complete");
  return {Blocks / seconds, cpu};
}

}  // namespace

int main(int argc, char* argv[]) {
  test::enterPrivateNetwork(argv);
  bench::enterOwnHome();
  bench::needMulticastRoute();
  pinTo(ToolCore);
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  QFile image(QDir(folder.path()).filePath(EthernetTransfer::ImageFileName));
  if (!image.open(QIODevice::WriteOnly) || image.write(QByteArray(Blocks * 24, '\x3C')) != Blocks * 24)
    die("cannot write the image");
  image.close();

  QList<double> bare, client, tool, cpu;
  for (int round = 0; round < Rounds; ++round) {
    bare.append(barePingPong());
    client.append(minimalClient(folder.path()));
    const Transfer t = toolTransfer(folder.path());
    tool.append(t.datagramsPerSecond);
    cpu.append(t.cpu);
    std::printf("round %d: bare ping-pong %.0f round trips/s, minimal client %.0f blocks/s, tool %.0f blocks/s, %.2f CPU s\n",
                round + 1, bare.last(), client.last(), tool.last(), cpu.last());
  }
  std::printf("RESULT ethernet_transfer ratio=%.3f datagrams_per_s=%.0f cpu_s=%.2f bare_per_s=%.0f client_ratio=%.3f "
              "client_per_s=%.0f\n",
              median(tool) / median(bare), median(tool), median(cpu), median(bare), median(tool) / median(client),
              median(client));
  return 0;
}
