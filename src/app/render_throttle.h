#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace strovane {

// Paints a fast-changing piece of state at most once per interval: a change is painted at once, and further
// changes within the interval are painted together when it ends. A unit that floods the line with frames
// changes the diagnostic line and the activity bar hundreds of times a second; the screen (and an
// accessibility bridge) needs to hear of it only a few dozen times.
class RenderThrottle : public QObject {
  Q_OBJECT
 public:
  RenderThrottle(std::chrono::milliseconds interval, std::function<void()> render, QObject* parent = nullptr);

  void request();

 private:
  void onQuietEnd();

  std::function<void()> render_;
  QTimer quiet_;
  bool pending_ = false;
};

}  // namespace strovane
