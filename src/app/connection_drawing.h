#pragma once

#include <QWidget>

class QLabel;

namespace strovane {

// The decorative drawing of the PC linked to the unit, with its caption "PC".
class ConnectionDrawing : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionDrawing(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* pcCaption_ = nullptr;  // "PC", the control Label4
};

}  // namespace strovane
