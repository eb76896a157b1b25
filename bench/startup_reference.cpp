// The reference for bench_startup: the least a Qt Widgets program does to put a window on the screen.
#include "app/shown_signal.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("Strovane"));
  strovane::ShownSignal::installIfAsked(window);
  window.show();
  return app.exec();
}
