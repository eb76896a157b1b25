/*
 * Reads all three clocks from the running system: Qt's local date and time, steady_clock and
 * BootClock.
 */
#pragma once

#include "platform/clock.h"

namespace strovane {

class QtClock final : public Clock {
 public:
  QDateTime localNow() const override { return QDateTime::currentDateTime(); }
  Monotonic::time_point monotonicNow() const override { return Monotonic::now(); }
  Boot::time_point bootNow() const override { return Boot::now(); }
};

}  // namespace strovane
