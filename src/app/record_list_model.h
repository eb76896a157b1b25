#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QList>
#include <QListView>

namespace strovane {

class RecordEditor;
class RecordStore;

// The record list as the list box shows it: one entry a record, made when it is painted, so that a file of a
// hundred thousand units is listed at once. With a record store, each entry carries its record's state as a mark
// (none for free, amber in progress, green programmed, red failed last time) and the details as its tooltip; the
// entry's text stays as it is. The store's refreshes signal the entries whose record changed and no other, and
// nothing while nothing changes; only a new file resets the list.
class RecordListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  RecordListModel(const RecordEditor& records, const RecordStore* store, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  // Signals the entries of records `numbers` (from 1, ascending), a run of neighbours at a time.
  void recordsChanged(const QList<int>& numbers);

  const RecordEditor& records_;
  const RecordStore* store_;
  // The entries the view knows of: the records of the file, from the reset that announced them on.
  int rows_ = 0;
  QIcon free_, inProgress_, programmed_, failed_, unknown_;
};

// The list box of the records. With entries of one size (uniformItemSizes), a record's new mark repaints its entry
// alone, where a list view would lay out every entry of the file again for any change.
class RecordListView : public QListView {
  Q_OBJECT
 public:
  using QListView::QListView;

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
};

}  // namespace strovane
