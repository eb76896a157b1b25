#pragma once

// What every benchmark does with its figures: the median of its rounds, and giving up with a reason.

#include <QList>

#include <errno.h>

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

}  // namespace strovane::bench
