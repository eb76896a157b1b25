#include "platform/qt_timer.h"

namespace strovane {

QtTimer::QtTimer(std::chrono::milliseconds interval, QObject* parent) : Timer(parent) {
  Q_ASSERT(interval.count() > 0);  // a zero interval would fire on every turn of the event loop
  timer_.setInterval(interval);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &Timer::timeout);
}

void QtTimer::start() { timer_.start(); }
void QtTimer::stop() { timer_.stop(); }
bool QtTimer::isActive() const { return timer_.isActive(); }
std::chrono::milliseconds QtTimer::interval() const { return timer_.intervalAsDuration(); }

std::unique_ptr<Timer> QtTimerFactory::create(std::chrono::milliseconds interval) {
  return std::make_unique<QtTimer>(interval);
}

}  // namespace strovane
