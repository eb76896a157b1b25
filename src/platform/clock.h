#pragma once

#include <QDateTime>

#include <chrono>

namespace strovane {

// A clock that goes on counting while the process is stopped (SIGSTOP, a debugger) and while the machine sleeps
// (Linux's CLOCK_BOOTTIME), where the monotonic clock stops with the machine: what a deadline that the world keeps
// counting towards (a lease on a record) is kept on.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now();
};

// Time as the logic reads it: the local date and time for what is written down (a log line), a monotonic count for
// what is measured (a rate, a time left), and the boot clock for deadlines. Tests set all three.
class Clock {
 public:
  using Monotonic = std::chrono::steady_clock;
  using Boot = BootClock;

  virtual ~Clock() = default;
  virtual QDateTime localNow() const = 0;
  virtual Monotonic::time_point monotonicNow() const = 0;
  virtual Boot::time_point bootNow() const = 0;
};

}  // namespace strovane
