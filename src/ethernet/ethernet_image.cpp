#include "ethernet/ethernet_image.h"

#include "ethernet/ethernet_protocol.h"

#include <QFile>

namespace strovane {

EthernetImage::LoadResult EthernetImage::load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {std::nullopt, file.errorString()};
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    return {std::nullopt, file.errorString()};
  return check(std::move(bytes));
}

EthernetImage::LoadResult EthernetImage::check(QByteArray bytes) {
  if (bytes.isEmpty())
    return {std::nullopt, QStringLiteral("the file is empty")};
  if (bytes.size() % ethernet::BlockDataSize != 0)
    return {std::nullopt, QStringLiteral("%1 bytes are not a whole number of %2-byte blocks")
                              .arg(bytes.size())
                              .arg(ethernet::BlockDataSize)};
  if (bytes.size() / ethernet::BlockDataSize > MaxBlocks)
    return {std::nullopt, QStringLiteral("%1 blocks, more than %2").arg(bytes.size() / ethernet::BlockDataSize).arg(MaxBlocks)};
  return {std::move(bytes), QString()};
}

}  // namespace strovane
