#pragma once

#include "production/record_check.h"
#include "production/record_table.h"

#include <QObject>
#include <QString>

#include <optional>

namespace strovane {

// The production records: the record file loaded with Open CSV, the record list, and the record editor's grid
// with its checks, which decide whether Program Unit may run.
class RecordEditor : public QObject {
  Q_OBJECT
 public:
  static inline const QString FileFilter = QStringLiteral("Comma delimited (*.csv)");

  // defaultSlaveKey: the key a slave record without one is given.
  explicit RecordEditor(QString defaultSlaveKey = production::FactorySlaveKey, QObject* parent = nullptr);

  // Open CSV: the record file at `path` replaces the records listed, and the grid is emptied. A file that cannot
  // be read changes nothing: the problem in words, naming the file.
  std::optional<QString> loadFile(const QString& path);
  // The operator chose record `index` of the list (-1: none): the grid shows it, checked.
  void chooseRecord(int index);

  const RecordTable& table() const { return table_; }
  // The record the grid shows (-1: none).
  int selectedIndex() const { return selected_; }
  // Whether the grid shows a record; before that its Value and Status columns are empty.
  bool gridFilled() const { return selected_ >= 0; }
  const production::RecordCheck& check() const { return check_; }
  // The grid shows a record and every field passed: Program Unit may program it.
  bool ready() const { return gridFilled() && check_.valid(); }
  // The path of the record file loaded last; empty before the first.
  const QString& loadedPath() const { return loadedPath_; }

  bool loaded() const { return !loadedPath_.isEmpty(); }

 Q_SIGNALS:
  // The list holds other records now.
  void recordsReplaced();
  // The grid, the selection or what is ready changed.
  void changed();

 private:
  QString defaultSlaveKey_;
  RecordTable table_;
  QString loadedPath_;
  int selected_ = -1;
  production::RecordCheck check_;
};

}  // namespace strovane
