/*
 * Reads a firmware file and checks all of it before any of it is used. The size must be a header
 * plus a whole, nonzero number of records, and each record's last byte must match the checksum of
 * its block bytes. check() builds the image only when every test passes. fromBytes() also keeps
 * the header of a refused file, so callers can still read its processor letter.
 */
#include "upload/firmware_image.h"

#include "bytes/file_bytes.h"
#include "serial/frame_codec.h"

namespace strovane {

namespace {
FirmwareImage::LoadResult refused(FirmwareImage::Problem problem, const QString& detail, qsizetype badRecord = -1) {
  FirmwareImage::LoadResult result;
  result.problem = problem;
  result.detail = detail;
  result.badRecord = badRecord;
  return result;
}
}  // namespace

FirmwareImage::LoadResult FirmwareImage::load(const QString& path) {
  const FileBytes file = readWholeFile(path);
  if (!file.bytes)
    return refused(Problem::Unreadable, file.problem);
  return fromBytes(*file.bytes);
}

FirmwareImage::LoadResult FirmwareImage::fromBytes(const QByteArray& bytes) {
  LoadResult result = check(bytes);
  if (bytes.size() >= HeaderSize)
    result.header = bytes.first(HeaderSize);
  return result;
}

FirmwareImage::LoadResult FirmwareImage::check(const QByteArray& bytes) {
  if (bytes.size() < HeaderSize)
    return refused(Problem::TooShort, QStringLiteral("%1 bytes, less than the %2-byte header").arg(bytes.size()).arg(HeaderSize));
  const qsizetype body = bytes.size() - HeaderSize;
  // For example, 202 bytes leave 138 after the header, which is two records; 203 bytes would leave
  // a remainder of 1 and be refused.
  if (body % RecordSize != 0)
    return refused(Problem::PartialRecord,
                   QStringLiteral("%1 bytes after the header are not a whole number of %2-byte records").arg(body).arg(RecordSize));
  const qsizetype records = body / RecordSize;
  if (records == 0)
    return refused(Problem::NoRecords, QStringLiteral("a header and no records"));
  if (records > MaxRecords)
    return refused(Problem::TooManyRecords, QStringLiteral("%1 records, more than %2").arg(records).arg(MaxRecords));

  FirmwareImage image;
  image.header_ = bytes.first(HeaderSize);
  image.blocks_.reserve(records);
  for (qsizetype r = 0; r < records; ++r) {
    const QByteArrayView record = QByteArrayView(bytes).sliced(HeaderSize + r * RecordSize, RecordSize);
    const QByteArrayView block = record.first(BlockSize);
    // The first failing record stops the load, and its number is reported 1-based.
    if (serial::checksum(block) != quint8(record.back()))
      return refused(Problem::BadRecordChecksum, QStringLiteral("record %1").arg(r + 1), r + 1);
    image.blocks_.append(block.toByteArray());
  }
  LoadResult result;
  result.image = std::move(image);
  return result;
}

}  // namespace strovane
