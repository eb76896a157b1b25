/*
 * Reads a file whole and gives either its bytes or Qt's error text for opening or reading it,
 * never both.
 */
#include "bytes/file_bytes.h"

#include <QFile>

namespace strovane {

FileBytes readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {std::nullopt, file.errorString()};
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    return {std::nullopt, file.errorString()};
  return {std::move(bytes), QString()};
}

}  // namespace strovane
