/*
 * Paints a group box's frame as two rounded lines in the window colour, a darker outer and a
 * lighter inner, and then draws the title itself.
 */
#include "app/frame_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace strovane {

void FrameBox::paintEvent(QPaintEvent*) {
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  QPainter painter(this);
  const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
  QRect frame = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, this);
  if (!title().isEmpty())
    frame.setTop(label.bottom() + 2);  // the title stands above the frame
  const QColor face = palette().color(QPalette::Window);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(face.darker(125));
  painter.setBrush(Qt::NoBrush);
  // Half-pixel insets put each one-pixel antialiased line on pixel centres, so it stays sharp.
  painter.drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  painter.setPen(face.lighter(106));
  painter.drawRoundedRect(QRectF(frame).adjusted(1.5, 1.5, -1.5, -1.5), 1.5, 1.5);
  // An ampersand mnemonic in the title is shown underlined, and the text greys out when the box is
  // disabled.
  style()->drawItemText(&painter, label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                        title(), QPalette::WindowText);
}

}  // namespace strovane
