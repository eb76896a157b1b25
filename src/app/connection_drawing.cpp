/*
 * Draws the PC as a rounded box around its large "PC" caption, a line for the serial cable, and a
 * small box for the unit at the right edge. The layout places the caption, and paintEvent draws
 * around the caption's geometry.
 */
#include "app/connection_drawing.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace strovane {

ConnectionDrawing::ConnectionDrawing(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Shape1"));
  pcCaption_ = new QLabel(QStringLiteral("PC"), this);
  pcCaption_->setObjectName(QStringLiteral("Label4"));
  QFont big = pcCaption_->font();
  big.setPointSize(24);
  pcCaption_->setFont(big);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 6, 0, 6);
  layout->addWidget(pcCaption_);
  layout->addStretch(1);
  // Four caption widths leave room for the cable and the 36-pixel unit box to the right of the
  // caption.
  setMinimumWidth(pcCaption_->sizeHint().width() * 4);
}

void ConnectionDrawing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette().color(QPalette::WindowText), 2));
  const QRect pc = pcCaption_->geometry().adjusted(-8, -2, 8, 2);
  p.drawRoundedRect(pc, 4, 4);  // the PC
  const int y = pc.center().y();
  const QRect unit(width() - 40, y - 12, 36, 24);
  p.drawLine(pc.right(), y, unit.left(), y);  // the serial cable
  p.drawRect(unit);  // the unit
}

}  // namespace strovane

#include "moc_connection_drawing.cpp"
