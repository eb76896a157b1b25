/*
 * Implements the Timer interface on top of Qt: each QtTimer owns one QTimer that it forwards to,
 * and QtTimerFactory hands out such timers as unique_ptr, repeating from create() and firing once
 * per start() from createSingleShot().
 */
#pragma once

#include "platform/timer.h"

#include <QTimer>

namespace strovane {

class QtTimer final : public Timer {
  Q_OBJECT
 public:
  QtTimer(std::chrono::milliseconds interval, bool singleShot, QObject* parent = nullptr);
  void start() override;
  void stop() override;
  bool isActive() const override;
  std::chrono::milliseconds interval() const override;
  void setInterval(std::chrono::milliseconds interval) override;
  bool isSingleShot() const override;

 private:
  QTimer timer_;
};

class QtTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<Timer> create(std::chrono::milliseconds interval) override;
  std::unique_ptr<Timer> createSingleShot(std::chrono::milliseconds interval) override;
};

}  // namespace strovane
