#include "own_home.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace strovane::bench {

namespace {

using namespace std::chrono_literals;

constexpr auto StopGrace = 5s;
constexpr int PassedOn[] = {SIGINT, SIGTERM, SIGHUP};

volatile pid_t benchmark = 0;  // the guard's child, for the signal handler
volatile sig_atomic_t overran = 0;  // the benchmark's bound has passed

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, std::strerror(errno));
  std::exit(1);
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void setVariable(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0)
    fail("cannot set the environment");
}

// `root`/`name`, made with `mode`, and `variableName` pointing at it.
void folder(const std::string& root, const char* name, const char* variableName, mode_t mode) {
  const std::string path = root + '/' + name;
  if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0)
    fail("cannot make the benchmark's folders");
  setVariable(variableName, path);
}

// Makes the folders and points the environment into them; returns the folder holding them all.
std::string makeHome() {
  std::string base = variable("TMPDIR");
  if (base.empty())
    base = "/tmp";
  std::string root = base + '/' + program_invocation_short_name + "-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr)
    fail("cannot make a temporary folder");
  // Others may pass through (a PostgreSQL server run as an unprivileged user keeps its data in a folder of its own
  // under tmp), not look in.
  if (::chmod(root.c_str(), 0711) != 0)
    fail("cannot make the benchmark's folders");

  // The display the user's session names through the old home or runtime folder.
  const std::string oldHome = variable("HOME");
  const std::string xauthority = oldHome + "/.Xauthority";
  if (variable("XAUTHORITY").empty() && !oldHome.empty() && ::access(xauthority.c_str(), R_OK) == 0)
    setVariable("XAUTHORITY", xauthority);
  const std::string wayland = variable("WAYLAND_DISPLAY");
  if (!wayland.empty() && wayland.front() != '/' && !variable("XDG_RUNTIME_DIR").empty())
    setVariable("WAYLAND_DISPLAY", variable("XDG_RUNTIME_DIR") + '/' + wayland);

  folder(root, "home", "HOME", 0700);
  folder(root, "config", "XDG_CONFIG_HOME", 0700);
  folder(root, "data", "XDG_DATA_HOME", 0700);
  folder(root, "cache", "XDG_CACHE_HOME", 0700);
  folder(root, "state", "XDG_STATE_HOME", 0700);
  folder(root, "runtime", "XDG_RUNTIME_DIR", 0700);
  folder(root, "tmp", "TMPDIR", 0711);
  for (const char* name : {"STROVANE_RECORD_STORE", "STROVANE_BENCH_NAME", "STROVANE_RECORD_LEASE_SECONDS",
                           "STROVANE_EXTRA_SERIAL_PORTS"})
    ::unsetenv(name);
  return root;
}

extern "C" void passOn(int number) {
  if (benchmark > 0)
    ::kill(benchmark, number);
}

// The bound has passed: the benchmark is stopped as a Ctrl-C would stop it, and killed should that not do.
extern "C" void onBound(int) {
  if (benchmark > 0)
    ::kill(benchmark, overran == 0 ? SIGTERM : SIGKILL);
  overran = 1;
  ::alarm(unsigned(StopGrace.count()));
}

void reapAll() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// This process's children, and the programs they run.
struct Child {
  pid_t pid;
  std::string program;
};

std::string programOf(pid_t pid, std::string name) {
  std::ifstream commandLine("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  if (std::getline(commandLine, first, '\0') && !first.empty())
    name = first.substr(first.rfind('/') + 1);
  return name;
}

std::vector<Child> children() {
  std::vector<Child> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr)
    return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(entry->d_name));
    if (pid <= 0)
      continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    // pid (name) state ppid ...: the name may hold spaces and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
      continue;
    if (pid_t(std::atoi(line.c_str() + close + 4)) == self)
      found.push_back({pid, programOf(pid, line.substr(open + 1, close - open - 1))});
  }
  ::closedir(proc);
  return found;
}

// Stops whatever is still running below this process and waits for it. A process stopped may leave children of
// its own, which then fall to this one: hence the rounds.
void stopLeftovers() {
  for (int round = 0; round < 10; ++round) {
    reapAll();
    const std::vector<Child> left = children();
    if (left.empty())
      return;
    for (const Child& child : left) {
      std::fprintf(stderr, "%s: stopping %s (%d), left running\n", program_invocation_short_name, child.program.c_str(),
                   int(child.pid));
      ::kill(child.pid, SIGTERM);
    }
    const auto giveUp = std::chrono::steady_clock::now() + StopGrace;
    while (std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(10ms);
      reapAll();
      if (children().empty())
        break;
    }
    for (const Child& child : children())
      ::kill(child.pid, SIGKILL);
  }
}

int removeOne(const char* path, const struct stat*, int, FTW*) {
  std::remove(path);
  return 0;
}

// Ends this process as the benchmark ended.
[[noreturn]] void endAs(int status) {
  std::fflush(nullptr);
  if (WIFEXITED(status))
    ::_exit(WEXITSTATUS(status));
  const int number = WTERMSIG(status);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);  // the benchmark has dumped its own, where the machine keeps them
  ::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::kill(::getpid(), number);
  ::_exit(128 + number);
}

[[noreturn]] void guard(const std::string& root, const sigset_t& before, std::chrono::seconds bound) {
  struct sigaction action {};
  action.sa_handler = passOn;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : PassedOn) {
    struct sigaction was {};
    // One the benchmark was started to ignore (SIGINT, in the background of a script) it ignores still.
    if (::sigaction(number, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
      ::sigaction(number, &action, nullptr);
  }
  struct sigaction boundAction {};
  boundAction.sa_handler = onBound;
  sigemptyset(&boundAction.sa_mask);
  boundAction.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &boundAction, nullptr);
  ::alarm(unsigned(bound.count()));
  ::sigprocmask(SIG_SETMASK, &before, nullptr);

  int status = 0;
  for (;;) {
    int any = 0;
    const pid_t pid = ::waitpid(-1, &any, 0);
    if (pid == benchmark) {
      status = any;
      break;
    }
    if (pid < 0 && errno != EINTR) {  // cannot happen while the benchmark runs
      status = 1 << 8;
      break;
    }
  }
  ::alarm(0);
  benchmark = 0;
  if (overran != 0) {
    std::fprintf(stderr, "%s: did not end within %lld s, and was stopped\n", program_invocation_short_name,
                 static_cast<long long>(bound.count()));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      status = 1 << 8;
  }
  stopLeftovers();
  ::nftw(root.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  if (::access(root.c_str(), F_OK) == 0)
    std::fprintf(stderr, "%s: cannot remove all of %s\n", program_invocation_short_name, root.c_str());
  endAs(status);
}

}  // namespace

void enterOwnHome(std::chrono::seconds bound) {
  const std::string root = makeHome();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    fail("cannot become a subreaper");
  // The signals wait until each side has its own way with them.
  sigset_t passed, before;
  sigemptyset(&passed);
  for (const int number : PassedOn)
    sigaddset(&passed, number);
  ::sigprocmask(SIG_BLOCK, &passed, &before);
  std::fflush(nullptr);
  const pid_t guardPid = ::getpid();
  const pid_t child = ::fork();
  if (child < 0)
    fail("cannot start the benchmark");
  if (child > 0) {
    benchmark = child;
    guard(root, before, bound);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (::getppid() != guardPid)  // the guard is gone already
    ::raise(SIGTERM);
}

}  // namespace strovane::bench
