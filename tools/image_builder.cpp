/*
 * Builds firmware images as a padded header followed by one record per block, each record being
 * the block plus its checksum byte; the seeded overload generates blocks and hands them to the
 * block overload, and withBadRecordChecksum bumps one record's final byte.
 */
#include "tools/image_builder.h"

#include "serial/frame_codec.h"
#include "upload/firmware_image.h"

namespace strovane {

namespace {
QByteArray header(char letter) {
  QByteArray h = QByteArrayLiteral("STROVANE FW  ? image for the unit's serial bootloader");
  // Pads with spaces, or truncates, to exactly HeaderSize bytes.
  h.resize(FirmwareImage::HeaderSize, ' ');
  h[FirmwareImage::LetterOffset] = letter;
  return h;
}
}  // namespace

QByteArray buildFirmwareImage(char letter, const QList<QByteArray>& blocks) {
  QByteArray image = header(letter);
  for (const QByteArray& block : blocks) {
    Q_ASSERT(block.size() == FirmwareImage::BlockSize);
    image += block;
    image += char(serial::checksum(block));
  }
  return image;
}

QByteArray buildFirmwareImage(char letter, int records, quint8 seed) {
  QList<QByteArray> blocks;
  quint32 state = seed;
  for (int r = 0; r < records; ++r) {
    QByteArray block(FirmwareImage::BlockSize, '\0');
    for (auto& b : block) {
      state = state * 1103515245u + 12345u;  // varied but reproducible
      b = char(state >> 16);
    }
    // Places 0x10 at a different offset in each record, wrapping after BlockSize records.
    block[r % FirmwareImage::BlockSize] = 0x10;  // the framing byte must travel doubled
    blocks.append(block);
  }
  return buildFirmwareImage(letter, blocks);
}

QByteArray withBadRecordChecksum(QByteArray image, int record) {
  // The record number is 1-based: record 1 targets the last byte of the first record, which is its
  // checksum.
  const qsizetype at = FirmwareImage::HeaderSize + qsizetype(record) * FirmwareImage::RecordSize - 1;
  image[at] = char(quint8(image[at]) + 1);
  return image;
}

}  // namespace strovane
