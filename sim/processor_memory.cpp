/*
 * Bounds-checked reads and writes over a fixed-size byte buffer; any negative range or one running
 * past Size is refused, leaving memory unchanged.
 */
#include "sim/processor_memory.h"

namespace strovane::sim {

std::optional<QByteArray> ProcessorMemory::read(int start, int count) const {
  if (!fits(start, count))
    return std::nullopt;
  return bytes_.mid(start, count);
}

bool ProcessorMemory::write(int start, QByteArrayView data) {
  if (!fits(start, data.size()))
    return false;
  bytes_.replace(start, data.size(), data);
  return true;
}

}  // namespace strovane::sim
