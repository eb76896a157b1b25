#include "app/record_list_model.h"

#include "app/record_details.h"
#include "production/record_editor.h"
#include "store/record_store.h"

#include <QPainter>
#include <QPixmap>

namespace strovane {

namespace {
constexpr int MarkSize = 10;

// A round mark of `colour`; transparent for none, so that every entry's text starts at the same place.
QIcon mark(const QColor& colour) {
  QPixmap pixmap(MarkSize, MarkSize);
  pixmap.fill(Qt::transparent);
  if (colour.isValid()) {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(140));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0.5, 0.5, MarkSize - 1.0, MarkSize - 1.0));
  }
  return QIcon(pixmap);
}
}  // namespace

RecordListModel::RecordListModel(const RecordEditor& records, const RecordStore* store, QObject* parent)
    : QAbstractListModel(parent),
      records_(records),
      store_(store),
      free_(mark({})),
      inProgress_(mark(QColor(0xF0, 0xA0, 0x20))),
      programmed_(mark(QColor(0x20, 0xA0, 0x40))),
      failed_(mark(QColor(0xD0, 0x30, 0x30))) {
  connect(&records_, &RecordEditor::recordsReplaced, this, [this] {
    beginResetModel();
    endResetModel();
  });
  if (store_)
    connect(store_, &RecordStore::changed, this, [this] {
      if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole, Qt::ToolTipRole});
    });
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(records_.table().size());
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= records_.table().size())
    return {};
  if (role == Qt::DisplayRole)
    return records_.table().listEntry(index.row());
  if (!store_ || (role != Qt::DecorationRole && role != Qt::ToolTipRole))
    return {};
  const StoredRecord record = store_->record(index.row() + 1);
  if (role == Qt::ToolTipRole)
    return recordDetails(record, store_->setup().options.bench, QDateTime::currentDateTime());
  switch (record.status) {
    case StoredRecord::Status::InProgress:
      return inProgress_;
    case StoredRecord::Status::Programmed:
      return programmed_;
    case StoredRecord::Status::Free:
      break;
  }
  return record.failedLastTime() ? failed_ : free_;
}

}  // namespace strovane

#include "moc_record_list_model.cpp"
