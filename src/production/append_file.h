#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace strovane {

// A file that is only ever appended to, a line or a piece at a time: each goes to the file in one write and is
// pushed to the disk before the call returns, so that a crash or a power cut loses at most what was being written.
// Nothing already in the file is touched.
class AppendFile {
 public:
  explicit AppendFile(QString path) : path_(std::move(path)) {}

  const QString& path() const { return path_; }
  bool exists() const;
  // The problem in words, or nothing when the bytes are on the disk.
  std::optional<QString> append(const QByteArray& bytes) const;

 private:
  QString path_;
};

}  // namespace strovane
