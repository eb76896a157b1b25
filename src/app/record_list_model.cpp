#include "app/record_list_model.h"

#include "production/record_editor.h"

namespace strovane {

RecordListModel::RecordListModel(const RecordEditor& records, QObject* parent)
    : QAbstractListModel(parent), records_(records) {
  connect(&records_, &RecordEditor::recordsReplaced, this, [this] {
    beginResetModel();
    endResetModel();
  });
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(records_.table().size());
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= records_.table().size())
    return {};
  return records_.table().listEntry(index.row());
}

}  // namespace strovane
