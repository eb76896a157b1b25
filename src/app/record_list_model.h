#pragma once

#include <QAbstractListModel>
#include <QIcon>

namespace strovane {

class RecordEditor;
class RecordStore;

// The record list as the list box shows it: one entry a record, made when it is painted, so that a file of a
// hundred thousand units is listed at once. With a record store, each entry carries its record's state as a mark
// (none for free, amber in progress, green programmed, red failed last time) and the details as its tooltip; the
// entry's text stays as it is.
class RecordListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  RecordListModel(const RecordEditor& records, const RecordStore* store, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  const RecordEditor& records_;
  const RecordStore* store_;
  QIcon free_, inProgress_, programmed_, failed_;
};

}  // namespace strovane
