#pragma once

#include <QObject>

class QWidget;

namespace strovane {

// Writes "shown WIDTHxHEIGHT" on standard output once a window has first been painted, then ends the program: how the
// start-up benchmark, which starts the program as a technician does, learns that the window is up. The same
// few lines serve its reference window.
class ShownSignal : public QObject {
 public:
  static constexpr char Variable[] = "STROVANE_EXIT_WHEN_SHOWN";
  // Watches `window` when the variable is set.
  static void installIfAsked(QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
  bool done_ = false;
};

}  // namespace strovane
