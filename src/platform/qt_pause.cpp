/*
 * Sleeps the calling thread. Debug builds assert that the pause is within Longest.
 */
#include "platform/qt_pause.h"

#include <QThread>

namespace strovane {

void QtPause::sleep(std::chrono::milliseconds duration) {
  Q_ASSERT(duration <= Longest);
  QThread::msleep(static_cast<unsigned long>(duration.count()));
}

}  // namespace strovane
