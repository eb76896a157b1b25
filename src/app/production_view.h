#pragma once

#include <QWidget>

class QLabel;
class QListView;
class QPushButton;
class QTreeWidget;

namespace strovane {

class UnitSession;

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

  UnitSession& session_;
  QPushButton* openButton_ = nullptr;
  QListView* recordList_ = nullptr;
  QTreeWidget* recordGrid_ = nullptr;
  QPushButton* programButton_ = nullptr;
  QLabel* log_ = nullptr;
};

}  // namespace strovane
