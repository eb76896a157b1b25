#pragma once

// What every benchmark that opens the window does first.

#include "own_home.h"
#include "private_network.h"

#include <QApplication>
#include <QByteArray>
#include <QStyleFactory>

namespace strovane::bench {

// Re-runs the program in a private network namespace (the window broadcasts), gives it a home of its own with a guard
// (enterOwnHome), and puts the window on the screen in DISPLAY when there is one, as it is used, or else on Qt's
// offscreen platform, where painting costs less. Called first in main().
inline void prepareWindowBenchmark(char* argv[]) {
  test::enterPrivateNetwork(argv);
  enterOwnHome();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The window's own style, which draws the colours its buttons carry; and the benchmark's length in seconds, the first
// argument or `otherwise`.
inline int styleAndSeconds(int argc, char* argv[], int otherwise) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  return argc > 1 ? QByteArray(argv[1]).toInt() : otherwise;
}

}  // namespace strovane::bench
