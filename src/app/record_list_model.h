#pragma once

#include <QAbstractListModel>

namespace strovane {

class RecordEditor;

// The record list as the list box shows it: one entry a record, made when it is painted, so that a file of a
// hundred thousand units is listed at once.
class RecordListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit RecordListModel(const RecordEditor& records, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  const RecordEditor& records_;
};

}  // namespace strovane
