#include "platform/qt_timer.h"

namespace strovane {

QtTimer::QtTimer(std::chrono::milliseconds interval, bool singleShot, QObject* parent) : Timer(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(singleShot);
  setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, &Timer::timeout);
}

void QtTimer::start() { timer_.start(); }
void QtTimer::stop() { timer_.stop(); }
bool QtTimer::isActive() const { return timer_.isActive(); }
std::chrono::milliseconds QtTimer::interval() const { return timer_.intervalAsDuration(); }
bool QtTimer::isSingleShot() const { return timer_.isSingleShot(); }

void QtTimer::setInterval(std::chrono::milliseconds interval) {
  // A repeating zero interval would fire on every turn of the event loop; a single shot of zero is "next turn".
  Q_ASSERT(interval.count() > 0 || timer_.isSingleShot());
  timer_.setInterval(interval);
}

std::unique_ptr<Timer> QtTimerFactory::create(std::chrono::milliseconds interval) {
  return std::make_unique<QtTimer>(interval, false);
}

std::unique_ptr<Timer> QtTimerFactory::createSingleShot(std::chrono::milliseconds interval) {
  return std::make_unique<QtTimer>(interval, true);
}

}  // namespace strovane

#include "moc_qt_timer.cpp"
