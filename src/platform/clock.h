#pragma once

#include <QDateTime>

#include <chrono>

namespace strovane {

// Time as the logic reads it: the local date and time for what is written down (a log line), and a monotonic
// count for what is measured (a rate, a time left). Tests set both.
class Clock {
 public:
  using Monotonic = std::chrono::steady_clock;

  virtual ~Clock() = default;
  virtual QDateTime localNow() const = 0;
  virtual Monotonic::time_point monotonicNow() const = 0;
};

}  // namespace strovane
