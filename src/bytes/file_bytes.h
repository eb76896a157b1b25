#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace strovane {

// A whole file read into memory, or why it could not be.
struct FileBytes {
  std::optional<QByteArray> bytes;
  QString problem;
};
FileBytes readWholeFile(const QString& path);

}  // namespace strovane
