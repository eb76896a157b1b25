/*
 * Opens the file afresh for each append, writes and flushes the bytes, and on Unix also fsyncs the
 * descriptor before reporting success.
 */
#include "production/append_file.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace strovane {

bool AppendFile::exists() const { return QFileInfo::exists(path_); }

std::optional<QString> AppendFile::append(const QByteArray& bytes) const {
  QFile file(path_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    return file.errorString();
  // A short write and a failed flush both return Qt's error text for the file.
  if (file.write(bytes) != bytes.size() || !file.flush())
    return file.errorString();
#ifdef Q_OS_UNIX
  if (::fsync(file.handle()) != 0)
    return QStringLiteral("the disk did not take the data");
#endif
  return std::nullopt;
}

}  // namespace strovane
