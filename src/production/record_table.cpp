/*
 * Indexes a record file's lines once over its kept bytes and splits a line into fields only on
 * request. fromBytes stores begin and end offsets for every line after the first. record, field
 * and listEntry slice those views and map each byte to one Latin-1 character.
 */
#include "production/record_table.h"

#include "bytes/file_bytes.h"

#include <cstring>

namespace strovane {
namespace {
constexpr char FieldSeparator = ',';
const QString ListSpacer = QStringLiteral("       ");  // seven spaces between the name and the NetBIOS name
}  // namespace

RecordTable::LoadResult RecordTable::load(const QString& path) {
  FileBytes file = readWholeFile(path);
  if (!file.bytes)
    return {std::nullopt, file.problem};
  return {fromBytes(std::move(*file.bytes)), QString()};
}

RecordTable RecordTable::fromBytes(QByteArray bytes) {
  RecordTable table;
  table.bytes_ = std::move(bytes);
  const char* data = table.bytes_.constData();
  const qsizetype size = table.bytes_.size();
  bool header = true;
  // The first line is skipped as the header. A final LF adds no empty record because the loop
  // stops at size, but a blank line in the middle becomes an empty record.
  for (qsizetype begin = 0; begin < size;) {
    const void* found = std::memchr(data + begin, '\n', size_t(size - begin));
    const qsizetype next = found ? static_cast<const char*>(found) - data : size;
    qsizetype end = next;
    // Only one CR right before the LF is dropped, so "x\r\r\n" keeps one CR.
    if (end > begin && data[end - 1] == '\r')
      --end;
    if (!header)
      table.lines_.push_back({begin, end});
    header = false;
    begin = next + 1;
  }
  return table;
}

// row is not range-checked here; it must lie from 0 to size()-1.
QByteArrayView RecordTable::line(qsizetype row) const {
  const Line& l = lines_[size_t(row)];
  return QByteArrayView(bytes_).sliced(l.begin, l.end - l.begin);
}

QStringList RecordTable::record(qsizetype row) const {
  QStringList fields;
  const QByteArrayView text = line(row);
  qsizetype begin = 0;
  // Running to i == size takes the last field: "a,,b" gives three fields with an empty middle one,
  // and an empty line gives one empty field.
  for (qsizetype i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == FieldSeparator) {
      fields.append(QString::fromLatin1(text.sliced(begin, i - begin)));
      begin = i + 1;
    }
  return fields;
}

QString RecordTable::field(qsizetype row, int column) const {
  const QByteArrayView text = line(row);
  qsizetype begin = 0;
  int index = 0;
  for (qsizetype i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == FieldSeparator) {
      // Stops at the wanted column without splitting the rest; a negative column never matches and
      // yields an empty string.
      if (index++ == column)
        return QString::fromLatin1(text.sliced(begin, i - begin));
      begin = i + 1;
    }
  return {};
}

QString RecordTable::listEntry(qsizetype row) const { return field(row, 0) + ListSpacer + field(row, 2); }

}  // namespace strovane
