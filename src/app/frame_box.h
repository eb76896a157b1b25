#pragma once

#include <QGroupBox>

namespace strovane {

// A titled frame of the window, drawn by itself in the style's place and colours. The style's own group box frame
// is a picture, and reading the first picture loads Qt's image plugins: several milliseconds of the window's first
// paint spent on a thin grey line.
class FrameBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace strovane
