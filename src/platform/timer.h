#pragma once

#include <QObject>

#include <chrono>
#include <memory>

namespace strovane {

// A timer with an interval. start() (re)starts the interval, as enabling a timer does. A repeating timer fires
// every interval until stopped; a single-shot one fires once per start() and is then inactive.
//
// This is how the logic waits: a state machine sends, returns to the event loop, and moves on when a reply
// arrives or one of its timers fires. No wait runs a nested event loop.
class Timer : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  virtual std::chrono::milliseconds interval() const = 0;
  // Takes effect at the next start().
  virtual void setInterval(std::chrono::milliseconds interval) = 0;
  virtual bool isSingleShot() const = 0;

  void setEnabled(bool on) { on ? start() : stop(); }
  void start(std::chrono::milliseconds interval) {
    setInterval(interval);
    start();
  }

 Q_SIGNALS:
  void timeout();
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  virtual std::unique_ptr<Timer> create(std::chrono::milliseconds interval) = 0;
  virtual std::unique_ptr<Timer> createSingleShot(std::chrono::milliseconds interval) = 0;
};

}  // namespace strovane
