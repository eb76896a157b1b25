/*
 * Holds the loaded record table and the checked record shown in the grid, and tells listeners
 * through its signals when either changes. loadFile replaces everything only after a successful
 * read.
 */
#include "production/record_editor.h"

#include "bytes/byte_values.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRecords, "strovane.production.records", QtInfoMsg)

namespace strovane {

RecordEditor::RecordEditor(QString defaultSlaveKey, QObject* parent)
    : QObject(parent), defaultSlaveKey_(std::move(defaultSlaveKey)) {}

std::optional<QString> RecordEditor::loadFile(const QString& path) {
  RecordTable::LoadResult loaded = RecordTable::load(path);
  if (!loaded.table) {
    qCWarning(lcRecords) << "record file not loaded:" << path << loaded.problem;
    // The current table, selection and grid stay as they were; the message puts the path and the
    // reader's problem on lines of their own.
    return QStringLiteral("The record file cannot be read:") + CrLf + QDir::toNativeSeparators(path) + CrLf + loaded.problem;
  }
  // Nothing of an earlier file may reach a unit: the table, the selection and the grid all start afresh.
  table_ = std::move(*loaded.table);
  loadedPath_ = path;
  selected_ = -1;
  check_ = {};
  qCDebug(lcRecords) << "loaded" << table_.size() << "records from" << path;
  Q_EMIT recordsReplaced();
  Q_EMIT changed();
  return std::nullopt;
}

void RecordEditor::chooseRecord(int index) {
  // An index outside the table, -1 included, leaves everything unchanged and emits nothing.
  if (index < 0 || index >= table_.size())
    return;
  selected_ = index;
  check_ = production::checkRecord(table_.record(index), defaultSlaveKey_);
  Q_EMIT changed();
}

}  // namespace strovane

#include "moc_record_editor.cpp"
