// The reference for bench_startup: the least a Qt Widgets program does to put a window on the screen; with an
// argument WIDTHxHEIGHT, a window of that size.
#include "app/shown_signal.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("Strovane"));
  if (argc > 1) {
    const QList<QByteArray> size = QByteArray(argv[1]).split('x');
    if (size.size() == 2)
      window.resize(size[0].toInt(), size[1].toInt());
  }
  strovane::ShownSignal::installIfAsked(window);
  window.show();
  return app.exec();
}
