// Start-up: from starting the program to its window first painted, against a minimal Qt Widgets window (a label)
// started the same way on the same machine.
//
//   ms            the tool's time, exec to the first paint of its window (median)
//   reference_ms  the minimal window's (median)
//   ratio         ms / reference_ms (ceiling 1.5)
//
// Each program is started as a technician starts it, in a working folder of its own, told by STROVANE_EXIT_WHEN_SHOWN
// to write "shown" once its window is painted and end. One start of each first, to warm the file cache; then
// eleven of each, alternating. On the screen in DISPLAY when there is one, otherwise offscreen. Re-runs itself in
// a private network namespace (root needed): the window broadcasts from start-up.
//
//   bench_startup [STARTS]     (default 11)

#include "app/shown_signal.h"
#include "private_network.h"

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_startup: %s\n", what);
  std::exit(1);
}

double median(QList<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds from exec to the program's "shown".
double timeToShown(const char* program, const QString& folder) {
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
  char* args[] = {const_cast<char*>(program), nullptr};
  pid_t child = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&child, program, &actions, nullptr, args, environ) != 0)
    die("cannot start the program");
  ::close(out[1]);
  char buffer[64] = {};
  qsizetype got = 0;
  for (ssize_t n; got < qsizetype(sizeof buffer) - 1 && (n = ::read(out[0], buffer + got, sizeof buffer - 1 - size_t(got))) > 0;) {
    got += n;
    if (std::strstr(buffer, "shown\n"))
      break;
  }
  const auto shown = std::chrono::steady_clock::now();
  ::close(out[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!std::strstr(buffer, "shown\n") || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("the program did not show its window and end cleanly");
  return std::chrono::duration<double, std::milli>(shown - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  strovane::test::enterPrivateNetwork(argv);
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv(strovane::ShownSignal::Variable, "1", 1);
  QTemporaryDir runtime, work;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  ::chmod(runtime.path().toLocal8Bit().constData(), 0700);

  timeToShown(STROVANE_BOOTLOAD, work.path());
  timeToShown(STROVANE_STARTUP_REFERENCE, work.path());
  QList<double> tool, reference;
  for (int i = 0; i < starts; ++i) {
    tool.append(timeToShown(STROVANE_BOOTLOAD, work.path()));
    reference.append(timeToShown(STROVANE_STARTUP_REFERENCE, work.path()));
  }
  const double ms = median(tool), referenceMs = median(reference);
  std::printf("tool %.1f to %.1f ms, reference %.1f to %.1f ms over %d starts each (%s)\n",
              *std::min_element(tool.cbegin(), tool.cend()), *std::max_element(tool.cbegin(), tool.cend()),
              *std::min_element(reference.cbegin(), reference.cend()),
              *std::max_element(reference.cbegin(), reference.cend()), starts,
              std::getenv("DISPLAY") ? "on the screen" : "offscreen");
  std::printf("RESULT startup ratio=%.3f ms=%.1f reference_ms=%.1f\n", ms / referenceMs, ms, referenceMs);
  return 0;
}
