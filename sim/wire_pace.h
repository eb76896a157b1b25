#pragma once

#include <QtGlobal>

#include <chrono>

namespace strovane::sim {

// One direction of a serial line as time: bytes take 10 bit times each (start, 8 data, stop) and queue
// behind those still on the wire. Pure arithmetic; the caller supplies the clock readings.
class WirePace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int BitsPerByte = 10;

  // How long this many bytes take on the wire at this speed, rounded up to the next nanosecond.
  static std::chrono::nanoseconds duration(qsizetype bytes, qint32 baud);

  // Puts the bytes on the wire at `now` or when the wire is free, whichever is later, and returns when the
  // last of them has crossed.
  Clock::time_point book(Clock::time_point now, qsizetype bytes, qint32 baud);

  Clock::time_point freeAt() const { return freeAt_; }

 private:
  Clock::time_point freeAt_{};
};

}  // namespace strovane::sim
