#pragma once

#include "app/slot_captions.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace strovane {

// One slot of the station window, large enough to be read from 2 m: its port, what it shows in large type, a line
// under it, and its Start/Stop and Rework buttons. It renders the slot's state and forwards clicks.
class SlotTile : public QFrame {
  Q_OBJECT
 public:
  explicit SlotTile(QWidget* parent = nullptr);

  void render(const SlotState& state, bool chosen);
  const SlotCaption& caption() const { return caption_; }

 Q_SIGNALS:
  void startStopClicked();
  void reworkClicked();
  void chosen();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* port_;
  QLabel* headline_;
  QLabel* detail_;
  QPushButton* startStop_;
  QPushButton* rework_;
  SlotCaption caption_;
};

}  // namespace strovane
