#include "app/main_window.h"
#include "app/qt_platform.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Strovane"));
  QApplication::setApplicationName(QStringLiteral("Bootload"));
  // Fusion draws button background colours, which carry state in this window.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

  strovane::QtPlatform qt;
  strovane::MainWindow window(qt.platform);
  qt.dialogs.setParentWindow(&window);
  window.show();
  return app.exec();
}
