#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace strovane {

// A serial firmware image: a 64-byte header whose 14th byte names the processor ('D' display, 'R' relay), then
// 69-byte records of 68 block bytes and their checksum (the sum of the 68 bytes modulo 256). The tool does not
// look inside the block bytes.
class FirmwareImage {
 public:
  static constexpr qsizetype HeaderSize = 64;
  static constexpr qsizetype LetterOffset = 13;
  static constexpr qsizetype BlockSize = 68;
  static constexpr qsizetype RecordSize = BlockSize + 1;
  static constexpr qsizetype MaxRecords = 32767;  // block numbers are signed 16-bit on the wire's side

  enum class Problem { None, Unreadable, TooShort, NoRecords, PartialRecord, TooManyRecords, BadRecordChecksum };

  struct LoadResult;
  // Reads and checks the whole image: size, shape and every record's checksum.
  static LoadResult load(const QString& path);
  static LoadResult fromBytes(const QByteArray& bytes);

  const QByteArray& header() const { return header_; }
  char letter() const { return header_.at(LetterOffset); }
  qsizetype recordCount() const { return blocks_.size(); }
  // The 68 block bytes of record i (0-based).
  const QByteArray& block(qsizetype i) const { return blocks_.at(i); }

 private:
  static LoadResult check(const QByteArray& bytes);

  QByteArray header_;
  QList<QByteArray> blocks_;
};

struct FirmwareImage::LoadResult {
  Problem problem = Problem::None;
  QString detail;            // what went wrong, in words
  qsizetype badRecord = -1;  // 1-based record number for BadRecordChecksum
  std::optional<FirmwareImage> image;
  QByteArray header;         // whenever the file holds one, usable or not

};

}  // namespace strovane
