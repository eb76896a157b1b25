#pragma once

#include <QWidget>

class QLabel;

namespace strovane {

// Holds the serial diagnostic line, Label2, in a place of fixed height that takes the width the layout gives it
// and asks for none: whatever text arrives, the window keeps its size and layout, and a new text repaints the
// line without laying out the window again.
class DiagnosticView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int Lines = 4;

  explicit DiagnosticView(QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* label_;
};

}  // namespace strovane
