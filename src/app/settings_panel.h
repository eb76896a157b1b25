#pragma once

#include "app/frame_box.h"
#include "app/settings_rows.h"

#include <QGroupBox>
#include <QList>

#include <memory>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace strovane {

class Timer;
class TimerFactory;

// The "Settings" frame: a table of the unit's options with editable values that start at their defaults.
// Display and entry only; nothing reads the values back. The value box of row 16 widens over its name
// while it has the focus.
class SettingsPanel : public FrameBox {
  Q_OBJECT
 public:
  // Where a value box stands, in twips, as designed.
  struct Placement {
    int left;
    int width;
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  static constexpr Placement NormalPlacement{2160, 2655};
  static constexpr Placement WidenedPlacement{120, 4000};
  static constexpr int WideningRow = 16;
  static constexpr int CaretStep = 21;

  SettingsPanel(const QList<SettingsRow>& rows, TimerFactory& timers, QWidget* parent = nullptr);
  ~SettingsPanel() override;

  Placement placement(int row) const;

  // Control arrays, one element per shown row.
  QList<QLabel*> Label1;
  QList<QLineEdit*> Text2;
  QList<QLabel*> Notes;
  std::unique_ptr<Timer> TimerDemoFocus;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void text2GotFocus(int index);
  void text2LostFocus(int index);
  void timerDemoFocusTick();
  void place(int row, Placement placement);

  QGridLayout* grid_ = nullptr;
  QList<Placement> placements_;
};

}  // namespace strovane
