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

// The "Settings" frame: a table of the unit's options with editable values that start at their defaults, and a note
// beside each. Display and entry only; nothing reads the values back. The value box of row 16 widens over its name
// while it has the focus. Every name and note is shown whole, a note on more lines where its column is too narrow for
// one. Given room, every value shows whole too; short of it, a value longer than an address scrolls in its box.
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

  // The shown rows' controls (named Label1_i, Text2_i and Notes_i, as the window's control arrays were).
  int rows() const { return int(values_.size()); }
  QLabel* nameLabel(int row) const { return names_.value(row); }
  QLineEdit* valueBox(int row) const { return values_.value(row); }
  QLabel* noteLabel(int row) const { return notes_.value(row); }
  // Takes away the selection that focus by Tab leaves in the widened box, a moment after it.
  Timer& deselectTimer() { return *deselectTimer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void valueGotFocus(int row);
  void valueLostFocus(int row);
  void deselectWidened();
  void place(int row, Placement placement);

  QList<QLabel*> names_;
  QList<QLineEdit*> values_;
  QList<QLabel*> notes_;
  std::unique_ptr<Timer> deselectTimer_;
  QGridLayout* grid_ = nullptr;
  QList<Placement> placements_;
};

}  // namespace strovane
