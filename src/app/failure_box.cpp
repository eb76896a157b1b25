/*
 * Defers a failure's beep and message box to the context object's event loop; empty text defers
 * nothing.
 */
#include "app/failure_box.h"

#include "platform/dialogs.h"

#include <QMetaObject>
#include <QObject>

namespace strovane {

void showFailureLater(QObject* context, Dialogs& dialogs, const QString& title, const QString& text) {
  if (text.isEmpty())
    return;
  // Title and text are captured by value for the later call.
  QMetaObject::invokeMethod(
      context,
      [&dialogs, title, text] {
        dialogs.beep();
        dialogs.message(title, text);
      },
      Qt::QueuedConnection);
}

}  // namespace strovane
