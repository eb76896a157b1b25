#pragma once

// What every benchmark does with its figures: the median of its rounds, and giving up with a reason.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace strovane::bench {

template <typename T>
T median(QList<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Says why the benchmark cannot go on, after the program's name, and ends it with a failure.
[[noreturn]] inline void die(const char* what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  std::exit(1);
}

// CPU time, user and system, of every thread of process `pid`, in seconds.
inline double cpuSecondsOf(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly))
    die("cannot read a process's CPU time");
  const QByteArray line = file.readAll();
  // pid (name) state ppid ... utime stime: fields 14 and 15, counted from after the name, which may hold anything.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13)
    die("cannot read a process's CPU time");
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace strovane::bench
