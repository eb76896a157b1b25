#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace strovane {

// The unit records of a record file: one line a unit after a header line, fields separated by commas, no quoting
// (a double quote is an ordinary character, spaces stay part of a field, a field may be empty). Lines end in
// CR LF; LF alone and a last line without a line end are taken too.
//
// Every character of a field is one byte on the unit, so fields are the file's bytes one for one: a byte is shown
// as the character of the same code (Latin-1), and written back to the unit and to the output file unchanged. The
// file's bytes are kept whole and a record is split into its fields only when it is asked for, so that a file of
// a hundred thousand units loads at once.
class RecordTable {
 public:
  struct LoadResult;
  static LoadResult load(const QString& path);
  static RecordTable fromBytes(QByteArray bytes);

  qsizetype size() const { return qsizetype(lines_.size()); }
  // The file's bytes, as read.
  const QByteArray& bytes() const { return bytes_; }
  // The fields of record `row` (0-based, the line after the header is row 0).
  QStringList record(qsizetype row) const;
  // Field `column` of record `row`; empty when the line has fewer fields.
  QString field(qsizetype row, int column) const;
  // What the record list shows for a record: field 0, seven spaces, field 2.
  QString listEntry(qsizetype row) const;

 private:
  struct Line {
    qsizetype begin;
    qsizetype end;  // line end and a carriage return before it excluded
  };
  QByteArrayView line(qsizetype row) const;

  QByteArray bytes_;
  std::vector<Line> lines_;
};

struct RecordTable::LoadResult {
  std::optional<RecordTable> table;
  QString problem;  // in words, when the file could not be read
};

}  // namespace strovane
