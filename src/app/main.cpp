#include "app/main_window.h"
#include "app/qt_dialogs.h"
#include "app/shown_signal.h"
#include "platform/qt_platform.h"
#include "session/stored_settings.h"
#include "session/unit_session.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  strovane::setApplicationNames();
  // Fusion draws button background colours, which carry state in this window.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  // Made in this order and taken down in the reverse: the window goes first, then the session it showed, then
  // the platform under both.
  strovane::QtDialogs dialogs;
  strovane::QtPlatform qt(dialogs);
  strovane::UnitSession session(qt.platform(), strovane::storedSessionOptions());
  strovane::MainWindow window(session, strovane::SessionStart::AfterFirstPaint);
  dialogs.setParentWindow(&window);
  strovane::ShownSignal::installIfAsked(window);
  window.show();
  return app.exec();
}
