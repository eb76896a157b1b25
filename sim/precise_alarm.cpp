/*
 * Sets one-shot alarms on a Linux timerfd of CLOCK_MONOTONIC at absolute steady-clock times, and a
 * socket notifier on the descriptor turns each expiry into fired() from the event loop.
 */
#include "sim/precise_alarm.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace strovane::sim {

namespace {
// steady_clock is CLOCK_MONOTONIC on Linux; a zero it_value would disarm the timer, so the earliest time is 1 ns.
itimerspec absolute(PreciseAlarm::Clock::time_point when) {
  const auto ns = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
  itimerspec spec{};
  // Example: 2'500'000'000 ns splits into tv_sec 2 and tv_nsec 500'000'000; it_interval stays
  // zero, so the timer never repeats.
  spec.it_value.tv_sec = time_t(ns / 1'000'000'000);
  spec.it_value.tv_nsec = long(ns % 1'000'000'000);
  return spec;
}
}  // namespace

PreciseAlarm::PreciseAlarm(QObject* parent) : QObject(parent) {
  static_assert(std::chrono::steady_clock::is_steady);
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0)
    return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &PreciseAlarm::onReadable);
}

PreciseAlarm::~PreciseAlarm() {
  // The notifier goes first so it never watches a closed descriptor.
  notifier_.reset();
  if (fd_ >= 0)
    ::close(fd_);
}

void PreciseAlarm::setAt(Clock::time_point when) {
  const itimerspec spec = absolute(when);
  timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void PreciseAlarm::cancel() {
  const itimerspec off{};
  timerfd_settime(fd_, 0, &off, nullptr);
}

void PreciseAlarm::onReadable() {
  std::uint64_t expirations = 0;
  // The read clears the expiry count, so the descriptor stops being readable until the next alarm.
  if (::read(fd_, &expirations, sizeof expirations) == ssize_t(sizeof expirations) && expirations > 0)
    Q_EMIT fired();
}

}  // namespace strovane::sim

#include "moc_precise_alarm.cpp"
