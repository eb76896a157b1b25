#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace strovane::sim {

// The non-volatile memory of one processor, addressed from 0. Unwritten locations read 0xFF, as erased
// memory does.
class ProcessorMemory {
 public:
  static constexpr int Size = 0x400;
  static constexpr char Erased = char(0xFF);

  // The bytes from start on, or nothing when the range runs past the end.
  std::optional<QByteArray> read(int start, int count) const;
  // Stores the bytes from start on; false (and nothing stored) when they would run past the end.
  bool write(int start, QByteArrayView data);

  const QByteArray& bytes() const { return bytes_; }

 private:
  static bool fits(int start, qsizetype count) { return start >= 0 && count >= 0 && start + count <= Size; }

  QByteArray bytes_ = QByteArray(Size, Erased);
};

}  // namespace strovane::sim
