// Start-up: from starting the program to its window first painted, against a minimal Qt Widgets window (a label)
// started the same way on the same machine.
//
//   ms                  the tool's time, exec to the first paint of its window (median)
//   reference_ms        the minimal window's at the tool's window size (median)
//   ratio               the tool's time over the reference's started just after it, median over the starts
//                       (ceiling 1.5)
//   small_reference_ms  the minimal window at the size of its label (median)
//   small_ratio         the same against the label-sized window
//   modules_ratio       the same against the minimal window at the tool's size with the Qt libraries the tool
//                       links besides Widgets (Network, SerialPort) loaded into it as well
//
// The reference window takes the tool's size because a first paint must fill a window's worth of fresh memory, and
// on a virtual machine whose page faults are slow that alone is tens of milliseconds for a window the size of the
// tool's: it belongs to the window's size, not to what the program does before it shows. The label-sized window is
// printed too, as the least a window can cost.
//
// Each program is started as a technician starts it, in a working folder of its own, with the benchmark's home and
// XDG folders (its settings and record store, the first start making them), told by STROVANE_EXIT_WHEN_SHOWN to write
// "shown WIDTHxHEIGHT" once its window is painted and end, on a settled machine: a fifth of a second after the
// previous one ended, so that the display server has finished with the window before. One start of each first, to
// warm the file cache; then 21 of each, in turn. The machine's speed drifts over seconds on a virtual machine, so each
// start of the tool is compared with the reference started next to it, and the median of those ratios taken. On the
// screen in DISPLAY when there is one, otherwise offscreen. Re-runs itself in a private network namespace (root
// needed): the window broadcasts from start-up.
//
//   bench_startup [STARTS]     (default 21)

#include "app/shown_signal.h"
#include "bench_figures.h"
#include "own_home.h"
#include "private_network.h"

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

using strovane::bench::die;
using strovane::bench::median;

namespace {

struct Start {
  double ms = 0;
  QByteArray size;  // the window's, WIDTHxHEIGHT
};

// Milliseconds from exec to the program's "shown".
Start timeToShown(const char* program, const QString& folder, const char* argument = nullptr,
                  char* const* environment = environ) {
  int out[2];
  if (::pipe(out) != 0)
    die("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const QByteArray dir = folder.toLocal8Bit();
  if (::chdir(dir.constData()) != 0)
    die("cannot enter the working folder");
  char* args[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  pid_t child = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&child, program, &actions, nullptr, args, environment) != 0)
    die("cannot start the program");
  ::close(out[1]);
  char buffer[64] = {};
  qsizetype got = 0;
  for (ssize_t n; got < qsizetype(sizeof buffer) - 1 && (n = ::read(out[0], buffer + got, sizeof buffer - 1 - size_t(got))) > 0;) {
    got += n;
    if (std::strchr(buffer, '\n'))
      break;
  }
  const auto shown = std::chrono::steady_clock::now();
  ::close(out[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::usleep(200'000);
  if (std::strncmp(buffer, "shown ", 6) != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("the program did not show its window and end cleanly");
  const QByteArray line = QByteArray(buffer).trimmed();
  return {std::chrono::duration<double, std::milli>(shown - start).count(), line.mid(line.indexOf(' ') + 1)};
}

// The environment, with the Qt libraries the tool links besides Widgets loaded into the program as well.
std::vector<char*> withToolModules(std::vector<QByteArray>& store) {
  store.clear();
  for (char** variable = environ; *variable != nullptr; ++variable)
    store.emplace_back(*variable);
  store.emplace_back(QByteArray("LD_PRELOAD=") + STROVANE_TOOL_MODULES);
  std::vector<char*> pointers;
  for (QByteArray& variable : store)
    pointers.push_back(variable.data());
  pointers.push_back(nullptr);
  return pointers;
}

double medianRatio(const QList<double>& over, const QList<double>& under) {
  QList<double> ratios;
  for (qsizetype i = 0; i < over.size(); ++i)
    ratios.append(over[i] / under[i]);
  return median(ratios);
}

}  // namespace

int main(int argc, char* argv[]) {
  strovane::test::enterPrivateNetwork(argv);
  strovane::bench::enterOwnHome();
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv(strovane::ShownSignal::Variable, "1", 1);
  QTemporaryDir work;
  std::vector<QByteArray> store;
  const std::vector<char*> modulesEnvironment = withToolModules(store);

  const QByteArray size = timeToShown(STROVANE_BOOTLOAD, work.path()).size;
  timeToShown(STROVANE_STARTUP_REFERENCE, work.path(), size.constData());
  timeToShown(STROVANE_STARTUP_REFERENCE, work.path(), size.constData(), modulesEnvironment.data());
  QList<double> tool, reference, modules, small;
  for (int i = 0; i < starts; ++i) {
    // In turn which goes first, so that neither always follows the other.
    const auto startTool = [&] { tool.append(timeToShown(STROVANE_BOOTLOAD, work.path()).ms); };
    const auto startReference = [&] {
      reference.append(timeToShown(STROVANE_STARTUP_REFERENCE, work.path(), size.constData()).ms);
    };
    if (i % 2 == 0) {
      startTool();
      startReference();
    } else {
      startReference();
      startTool();
    }
    modules.append(timeToShown(STROVANE_STARTUP_REFERENCE, work.path(), size.constData(), modulesEnvironment.data()).ms);
    small.append(timeToShown(STROVANE_STARTUP_REFERENCE, work.path()).ms);
  }
  const auto range = [](const QList<double>& v) -> QByteArray {
    return QByteArray::number(*std::min_element(v.cbegin(), v.cend()), 'f', 1) + " to " +
           QByteArray::number(*std::max_element(v.cbegin(), v.cend()), 'f', 1) + " ms";
  };
  std::printf("tool %s, reference at %s %s, with the tool's Qt modules %s, label-sized %s, over %d starts each (%s)\n",
              range(tool).constData(), size.constData(), range(reference).constData(), range(modules).constData(),
              range(small).constData(), starts, std::getenv("DISPLAY") ? "on the screen" : "offscreen");
  std::printf("RESULT startup ratio=%.3f ms=%.1f reference_ms=%.1f modules_ratio=%.3f modules_reference_ms=%.1f "
              "small_ratio=%.3f small_reference_ms=%.1f window=%s\n",
              medianRatio(tool, reference), median(tool), median(reference), medianRatio(tool, modules),
              median(modules), medianRatio(tool, small), median(small), size.constData());
  return 0;
}
