/*
 * Maps colour::Value to QColor and writes it into widget palettes; buttons also keep the raw value
 * in a dynamic property, so buttonColour reads it back, or gives ButtonFace when none was ever
 * set.
 */
#include "app/paint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPalette>

namespace strovane {
namespace {
constexpr const char* BackColourProperty = "backColour";
}

QColor toQColor(colour::Value value) {
  // A system colour takes the application palette's button colour instead of its red, green and
  // blue parts.
  if (colour::isSystem(value))
    return QApplication::palette().color(QPalette::Button);
  return QColor(colour::red(value), colour::green(value), colour::blue(value));
}

void paintButton(QAbstractButton* button, colour::Value value) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, toQColor(value));
  button->setPalette(palette);
  button->setProperty(BackColourProperty, value);
}

colour::Value buttonColour(const QAbstractButton* button) {
  const QVariant v = button->property(BackColourProperty);
  return v.isValid() ? v.value<colour::Value>() : colour::ButtonFace;
}

void paintBackground(QWidget* widget, colour::Value value) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, toQColor(value));
  palette.setColor(QPalette::Base, toQColor(value));
  widget->setPalette(palette);
  // Without auto-fill the widget does not paint its Window colour, so a label would stay
  // transparent.
  widget->setAutoFillBackground(true);
}

void paintText(QWidget* widget, colour::Value value) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, toQColor(value));
  palette.setColor(QPalette::Text, toQColor(value));
  widget->setPalette(palette);
}

}  // namespace strovane
