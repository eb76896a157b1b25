#include "app/main_window.h"
#include "app/qt_platform.h"
#include "app/shown_signal.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Strovane"));
  QApplication::setApplicationName(QStringLiteral("Bootload"));
  // Fusion draws button background colours, which carry state in this window.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  strovane::QtPlatform qt;
  strovane::MainWindow window(qt.platform, strovane::SessionStart::AfterFirstPaint);
  qt.dialogs.setParentWindow(&window);
  strovane::ShownSignal::installIfAsked(window);
  window.show();
  return app.exec();
}
