#pragma once

#include <QString>

class QObject;

namespace strovane {

class Dialogs;

// The one way the window tells of work that failed (an upload, a transfer, a record file): a beep and a message box,
// opened once the handler that met the failure has returned. A box runs a loop of its own; it must not open while a
// serial or network handler is still on the stack, nor hold back the bytes behind it. Nothing when the text is empty.
void showFailureLater(QObject* context, Dialogs& dialogs, const QString& title, const QString& text);

}  // namespace strovane
