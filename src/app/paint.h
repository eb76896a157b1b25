#pragma once

#include "app/colour.h"

#include <QColor>

class QAbstractButton;
class QWidget;

namespace strovane {

QColor toQColor(colour::Value value);

// Paints a button's background in a state colour. The value is kept on the widget as the property
// "backColour", so what is painted can be read back.
void paintButton(QAbstractButton* button, colour::Value value);
colour::Value buttonColour(const QAbstractButton* button);

// Background and text colours of labels and text boxes.
void paintBackground(QWidget* widget, colour::Value value);
void paintText(QWidget* widget, colour::Value value);

}  // namespace strovane
