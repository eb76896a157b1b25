#pragma once

#include "app/render_throttle.h"

#include <QAbstractTableModel>

namespace strovane {

class RackUpdate;

// The rack update's modules as the window's results list shows them: one row a module (its name, how it stands or
// ended, its seconds; its Bootload ID and what went wrong in the tooltip), kept until the next run begins. Progress moves many times a second on every row
// at once; the rows are repainted at a steady pace, not for every block.
class RackResultsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { ModuleColumn, ResultColumn, SecondsColumn, ColumnCount };

  explicit RackResultsModel(const RackUpdate& rack, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void reset();
  void repaintRows();

  const RackUpdate& rack_;
  int rows_ = 0;  // the rows the view knows of, from the reset that announced them
  RenderThrottle painter_;
};

}  // namespace strovane
