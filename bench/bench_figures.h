#pragma once

// What every benchmark does with its figures: the median of its rounds, and giving up with a reason.

#include <QList>

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

// Ends the benchmark with a failure, saying so, should it not have ended within `bound`: for a benchmark whose waits
// (on a database server of its own, say) have no bound of their own.
inline void endAfter(std::chrono::seconds bound) {
  std::thread([bound] {
    std::this_thread::sleep_for(bound);
    std::fprintf(stderr, "%s: did not end within %lld s\n", program_invocation_short_name, static_cast<long long>(bound.count()));
    std::_Exit(1);
  }).detach();
}

}  // namespace strovane::bench
