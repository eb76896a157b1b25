/*
 * Reads figures of the running process from Linux: its resident memory from /proc/self/status, and
 * CPU time from the POSIX per-process and per-thread clocks.
 */
#include "process_figures.h"

#include <QByteArray>
#include <QFile>

#include <time.h>

namespace strovane::test {

double residentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

namespace {

double seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

double processCpuSeconds() { return seconds(CLOCK_PROCESS_CPUTIME_ID); }

double threadCpuSeconds() { return seconds(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace strovane::test
