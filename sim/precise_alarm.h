#pragma once

#include <QObject>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace strovane::sim {

// A one-shot alarm at a point of the steady clock, to the microsecond (a QTimer counts whole milliseconds,
// which would stretch every paced byte run by up to one). Built on a Linux timerfd watched by the event loop.
class PreciseAlarm : public QObject {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;

  explicit PreciseAlarm(QObject* parent = nullptr);
  ~PreciseAlarm() override;

  bool isValid() const { return fd_ >= 0; }
  // Replaces any alarm set before; a time already past fires at the next turn of the event loop.
  void setAt(Clock::time_point when);
  void cancel();

 Q_SIGNALS:
  void fired();

 private:
  void onReadable();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace strovane::sim
