#pragma once

#include <QWidget>

class QLabel;
class QListView;
class QPushButton;
class QTreeWidget;

namespace strovane {

class UnitSession;
struct Claim;

// The production column: Open CSV, the record list, the record editor's grid, Program Unit and the run's log. It
// forwards the operator's choices to the record editor and the run, and shows their state.
class ProductionView : public QWidget {
  Q_OBJECT
 public:
  explicit ProductionView(UnitSession& session, QWidget* parent = nullptr);

  void render();

 private:
  void build();
  void connectSession();
  void openRecordFile();
  void renderLog();
  void renderStore();
  // The store did not give the record: a rework to confirm, or why not.
  void claimRefused(const Claim& claim);

  UnitSession& session_;
  QPushButton* openButton_ = nullptr;
  QListView* recordList_ = nullptr;
  QLabel* storeHealth_ = nullptr;
  QTreeWidget* recordGrid_ = nullptr;
  QPushButton* programButton_ = nullptr;
  QLabel* log_ = nullptr;
};

}  // namespace strovane
