/*
 * Turns a firmware file into an Ethernet image. load() reads the whole file and hands its bytes to
 * check(). check() refuses an image that is empty, that does not end on a whole block of
 * ethernet::BlockDataSize bytes, or that has more than MaxBlocks blocks, and says why in words.
 */
#include "ethernet/ethernet_image.h"

#include "bytes/file_bytes.h"
#include "ethernet/ethernet_protocol.h"

namespace strovane {

EthernetImage::LoadResult EthernetImage::load(const QString& path) {
  FileBytes file = readWholeFile(path);
  if (!file.bytes)
    return {std::nullopt, file.problem};
  return check(std::move(*file.bytes));
}

EthernetImage::LoadResult EthernetImage::check(QByteArray bytes) {
  if (bytes.isEmpty())
    return {std::nullopt, QStringLiteral("the file is empty")};
  if (bytes.size() % ethernet::BlockDataSize != 0)
    return {std::nullopt, QStringLiteral("%1 bytes are not a whole number of %2-byte blocks")
                              .arg(bytes.size())
                              .arg(ethernet::BlockDataSize)};
  // Only reached with a whole number of blocks, so the quotient is the exact block count: 48 bytes
  // give 2.
  if (bytes.size() / ethernet::BlockDataSize > MaxBlocks)
    return {std::nullopt, QStringLiteral("%1 blocks, more than %2").arg(bytes.size() / ethernet::BlockDataSize).arg(MaxBlocks)};
  return {std::move(bytes), QString()};
}

}  // namespace strovane
