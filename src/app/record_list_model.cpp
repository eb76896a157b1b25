#include "app/record_list_model.h"

#include "app/record_details.h"
#include "production/record_editor.h"
#include "store/record_store.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace strovane {

namespace {
constexpr int MarkSize = 10;
// The roles a record's state shows in: the mark, the same size whatever the state, and the tooltip.
const QList<int> StateRoles{Qt::DecorationRole, Qt::ToolTipRole};
// More runs of changed records than this at once (a file opened, the store back after a break) are signalled as one
// change, from the first to the last: the view repaints only the entries it shows either way.
constexpr qsizetype MostSignals = 16;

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
      rows_(int(records.table().size())),
      free_(mark({})),
      inProgress_(mark(QColor(0xF0, 0xA0, 0x20))),
      programmed_(mark(QColor(0x20, 0xA0, 0x40))),
      failed_(mark(QColor(0xD0, 0x30, 0x30))),
      unknown_(mark(QColor(0x80, 0x40, 0xC0))) {
  connect(&records_, &RecordEditor::recordsReplaced, this, [this] {
    beginResetModel();
    rows_ = int(records_.table().size());
    endResetModel();
  });
  if (store_)
    connect(store_, &RecordStore::recordsChanged, this, &RecordListModel::recordsChanged);
}

int RecordListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

void RecordListModel::recordsChanged(const QList<int>& numbers) {
  // Calls `signal` with the first and last row of each run of neighbouring rows changed; returns how many runs.
  const auto forEachRun = [&](const auto& signal) {
    qsizetype runs = 0;
    for (qsizetype i = 0; i < numbers.size();) {
      qsizetype last = i;
      while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
        ++last;
      const int first = qMax(numbers[i], 1) - 1, end = qMin(numbers[last], rows_) - 1;
      if (first <= end) {
        signal(first, end);
        ++runs;
      }
      i = last + 1;
    }
    return runs;
  };
  int first = -1, last = -1;
  const qsizetype runs = forEachRun([&](int from, int to) {
    if (first < 0)
      first = from;
    last = to;
  });
  if (runs > MostSignals)
    Q_EMIT dataChanged(index(first), index(last), StateRoles);
  else
    forEachRun([&](int from, int to) { Q_EMIT dataChanged(index(from), index(to), StateRoles); });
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
    case StoredRecord::Status::PartlyWritten:
    case StoredRecord::Status::Unknown:
      return unknown_;  // bound to a unit: only that unit, or a person, settles it
    case StoredRecord::Status::Free:
      break;
  }
  return record.failedLastTime() ? failed_ : free_;
}

void RecordListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  const bool sizesKept = uniformItemSizes() && !roles.isEmpty() &&
                         std::all_of(roles.cbegin(), roles.cend(), [](int role) { return StateRoles.contains(role); });
  if (sizesKept)
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);  // the entries repainted, nothing laid out
  else
    QListView::dataChanged(topLeft, bottomRight, roles);
}

}  // namespace strovane

#include "moc_record_list_model.cpp"
