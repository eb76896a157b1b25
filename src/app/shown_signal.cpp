#include "app/shown_signal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace strovane {

void ShownSignal::installIfAsked(QWidget& window) {
  if (qEnvironmentVariableIsSet(Variable))
    window.installEventFilter(new ShownSignal(&window));
}

bool ShownSignal::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && !done_) {
    done_ = true;
    // After this first paint has been handled: the window is on the screen.
    const QSize size = static_cast<QWidget*>(watched)->size();
    QTimer::singleShot(0, this, [size] {
      std::printf("shown %dx%d\n", size.width(), size.height());
      std::fflush(stdout);
      QCoreApplication::quit();
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace strovane
