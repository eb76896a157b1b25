#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QListView;
class QMenu;
class QPoint;
class QPushButton;
class QTreeWidget;

namespace strovane {

class RecordResolver;
class UnitSession;
struct Claim;
struct ClaimedRunEnd;

// The production column: Open CSV, the record list, the record editor's grid, Program Unit and the run's log. It
// forwards the operator's choices to the record editor and the run, and shows their state. With a record store, a
// right-click on an unknown record offers to mark it programmed or free (RecordResolver), the reason asked for in a
// window-modal dialog; the store's answer shows in the line under the list.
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
  // A right-click on the record list at `pos` (the list's viewport): the menu of an unknown record, else nothing.
  void recordMenuRequested(const QPoint& pos);
  void askReason(bool programmed);
  // The store did not give the record: a rework to confirm, or why not.
  void runEnded(const ClaimedRunEnd& end);
  void claimRefused(const Claim& claim);

  UnitSession& session_;
  QPushButton* openButton_ = nullptr;
  QListView* recordList_ = nullptr;
  QLabel* storeHealth_ = nullptr;
  RecordResolver* resolver_ = nullptr;  // with a store
  QString resultNote_;  // where the last run's result went, when not into the store
  QMenu* recordMenu_ = nullptr;
  QAction* markProgrammed_ = nullptr;
  QAction* markFree_ = nullptr;
  int menuRecord_ = 0;  // the record (from 1) the menu was opened on
  QTreeWidget* recordGrid_ = nullptr;
  QPushButton* programButton_ = nullptr;
  QLabel* log_ = nullptr;
};

}  // namespace strovane
