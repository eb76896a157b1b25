#pragma once

#include <QWidget>
#include <QtMath>

namespace strovane {

// The design is measured in twips (1/1440 inch); on screen they become logical pixels of the widget's screen.
inline int twips(int value, const QWidget* widget) { return qRound(value * widget->logicalDpiX() / 1440.0); }

}  // namespace strovane
