#include "app/qt_dialogs.h"
#include "app/station_window.h"
#include "platform/qt_platform.h"
#include "session/stored_settings.h"
#include "session/unit_session.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  strovane::setApplicationNames();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  // Made in this order and taken down in the reverse: the window, the session it shows, the platform under both.
  strovane::QtDialogs dialogs;
  strovane::QtPlatform qt(dialogs);
  strovane::UnitSession session(qt.platform(), strovane::storedSessionOptions());
  strovane::StationWindow window(session);
  dialogs.setParentWindow(&window);
  // A station's screen is the station's: the tiles take all of it.
  window.showMaximized();
  // The ports and the record file of last time, or the dialog that asks for them.
  QTimer::singleShot(0, &window, [&window] {
    const strovane::StationChoice choice = strovane::StationChoice::remembered();
    if (!choice.complete() || !window.apply(choice))
      window.openSetup();
  });
  return app.exec();
}
