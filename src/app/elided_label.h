#pragma once

#include <QLabel>

namespace strovane {

// A one-line label that asks for no width of its own: given less than its text needs, it shows what fits and ends
// in "...", so that a cut text is seen to be cut. text() is the whole text.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace strovane
