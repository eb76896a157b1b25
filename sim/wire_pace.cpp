/*
 * Turns byte counts into wire time and books each send behind the one before it, so sends in one
 * direction leave back to back.
 */
#include "sim/wire_pace.h"

#include <algorithm>

namespace strovane::sim {

namespace {
constexpr qint64 NanosecondsPerSecond = 1'000'000'000;
}

std::chrono::nanoseconds WirePace::duration(qsizetype bytes, qint32 baud) {
  if (baud <= 0 || bytes <= 0)
    return std::chrono::nanoseconds::zero();
  const qint64 bits = qint64(bytes) * BitsPerByte;
  // Rounds up: one byte at 9600 baud is 10e9/9600 = 1041666.7 ns, which gives 1041667.
  return std::chrono::nanoseconds((bits * NanosecondsPerSecond + baud - 1) / baud);
}

WirePace::Clock::time_point WirePace::book(Clock::time_point now, qsizetype bytes, qint32 baud) {
  freeAt_ = std::max(now, freeAt_) + duration(bytes, baud);
  return freeAt_;
}

}  // namespace strovane::sim
