#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace strovane::cli {

// Ctrl-C (SIGINT) and SIGTERM as a Qt signal on the event loop: the handler only writes a byte to a socket pair, and
// the program stops its work cleanly when the loop reads it. A second Ctrl-C ends the program at once.
class InterruptSignal : public QObject {
  Q_OBJECT
 public:
  explicit InterruptSignal(QObject* parent = nullptr);
  ~InterruptSignal() override;
  InterruptSignal(const InterruptSignal&) = delete;
  InterruptSignal& operator=(const InterruptSignal&) = delete;

 Q_SIGNALS:
  void interrupted();  // Ctrl-C
  void terminated();   // SIGTERM

 private:
  void onReadable();

  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace strovane::cli
