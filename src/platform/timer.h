#pragma once

#include <QObject>

#include <chrono>
#include <memory>

namespace strovane {

// A repeating timer with a fixed interval. start() (re)starts the interval, as enabling a timer does.
class Timer : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  virtual std::chrono::milliseconds interval() const = 0;

  void setEnabled(bool on) { on ? start() : stop(); }

 Q_SIGNALS:
  void timeout();
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  virtual std::unique_ptr<Timer> create(std::chrono::milliseconds interval) = 0;
};

}  // namespace strovane
