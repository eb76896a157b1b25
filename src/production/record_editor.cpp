#include "production/record_editor.h"

#include "bytes/byte_values.h"
#include "platform/dialogs.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRecords, "strovane.production.records", QtInfoMsg)

namespace strovane {

RecordEditor::RecordEditor(Dialogs& dialogs, QString defaultSlaveKey, QObject* parent)
    : QObject(parent), dialogs_(dialogs), defaultSlaveKey_(std::move(defaultSlaveKey)) {}

void RecordEditor::cmdOpenCSV_Click() {
  const QString path = dialogs_.openFileName(FileFilter);
  if (path.isEmpty())
    return;
  RecordTable::LoadResult loaded = RecordTable::load(path);
  if (!loaded.table) {
    qCWarning(lcRecords) << "record file not loaded:" << path << loaded.problem;
    dialogs_.message(QStringLiteral("Record file not loaded"), QStringLiteral("The record file cannot be read:") + CrLf +
                                                                    QDir::toNativeSeparators(path) + CrLf + loaded.problem);
    return;
  }
  // Nothing of an earlier file may reach a unit: the table, the selection and the grid all start afresh.
  table_ = std::move(*loaded.table);
  loadedPath_ = path;
  selected_ = -1;
  check_ = {};
  qCDebug(lcRecords) << "loaded" << table_.size() << "records from" << path;
  Q_EMIT recordsReplaced();
  Q_EMIT changed();
}

void RecordEditor::List1_Click(int index) {
  if (index < 0 || index >= table_.size())
    return;
  selected_ = index;
  check_ = production::checkRecord(table_.record(index), defaultSlaveKey_);
  recordUnitId_ = check_.RecordUnitID;
  Q_EMIT changed();
}

void RecordEditor::unitIdSet(quint8 id) {
  recordUnitId_ = id;
  Q_EMIT changed();
}

}  // namespace strovane
