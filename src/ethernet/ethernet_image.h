#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace strovane {

// The Ethernet module's firmware image: opaque bytes sent in 24-byte pieces. Refused when it cannot be read, is
// empty, does not end on a whole piece, or has more pieces than the block count can hold.
struct EthernetImage {
  static constexpr qsizetype MaxBlocks = 32767;

  struct LoadResult {
    std::optional<QByteArray> bytes;
    QString problem;  // in words, when refused
  };
  static LoadResult load(const QString& path);
  static LoadResult check(QByteArray bytes);
};

}  // namespace strovane
