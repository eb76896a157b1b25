/*
 * Paints only the part of its text that fits and ends it in an ellipsis. It keeps QLabel's minimum
 * height but asks for no minimum width.
 */
#include "app/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace strovane {

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace strovane

#include "moc_elided_label.cpp"
