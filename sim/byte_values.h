#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>

namespace strovane::sim {

// A fixed run of byte values (a serial number, a version, an address) as a byte string.
template <std::size_t N>
QByteArray toBytes(const std::array<quint8, N>& values) {
  QByteArray out;
  out.reserve(qsizetype(N));
  for (quint8 v : values)
    out.append(char(v));
  return out;
}

}  // namespace strovane::sim
