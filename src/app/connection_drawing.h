#pragma once

#include <QWidget>

class QLabel;

namespace strovane {

// The decorative drawing of the PC linked to the unit, with its caption "PC".
class ConnectionDrawing : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionDrawing(QWidget* parent = nullptr);
  QLabel* Label4 = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace strovane
