#pragma once

#include "platform/timer.h"

#include <QTimer>

namespace strovane {

class QtTimer final : public Timer {
  Q_OBJECT
 public:
  explicit QtTimer(std::chrono::milliseconds interval, QObject* parent = nullptr);
  void start() override;
  void stop() override;
  bool isActive() const override;
  std::chrono::milliseconds interval() const override;

 private:
  QTimer timer_;
};

class QtTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<Timer> create(std::chrono::milliseconds interval) override;
};

}  // namespace strovane
