#pragma once

#include "app/station_setup.h"

#include <QMainWindow>

#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace strovane {

class SlotTile;
class UnitSession;

// The station's window: a large tile for each slot, and above them the batch, its progress, the record store's
// state, the scan line and the last scan's answer. It renders the station's state and forwards clicks and scans.
class StationWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit StationWindow(UnitSession& session, QWidget* parent = nullptr);
  ~StationWindow() override;

  // Works with these ports and this record file: every slot started. False, and why in the answer line, when the
  // file cannot be read.
  bool apply(const StationChoice& choice);
  // The dialog for ports and the record file, opened without waiting on it.
  void openSetup();

  const SlotTile& tile(int slot) const { return *tiles_.at(std::size_t(slot)); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void renderSlot(int slot);
  void renderHeader();
  void onScan();
  void say(const QString& text, bool good);

  UnitSession& session_;
  QLabel* batch_;
  QLabel* progress_;
  QLabel* store_;
  QPushButton* setup_;
  QLineEdit* scan_;
  QLabel* answer_;
  QGridLayout* tilesLayout_;
  std::vector<SlotTile*> tiles_;
  std::optional<int> chosenSlot_;
  bool closing_ = false;
  bool stoppedForClosing_ = false;
};

}  // namespace strovane
