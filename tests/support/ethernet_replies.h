#pragma once

#include "bytes/byte_values.h"
#include "hex.h"

#include <QByteArray>
#include <QHostAddress>

// What the simulated-by-hand Ethernet module of the unit tests answers from.
namespace strovane::test {

inline const QHostAddress ModuleAddress(QStringLiteral("192.168.1.50"));

// A 19-byte status reply or program acknowledgement: identity 12 34, address 192.168.1.50, the given state and code.
inline QByteArray statusReply(quint8 state, quint8 code = 0x00) {
  return hex("A55A0000000000000000" "1234" "C0A80132") + bytes({state, code}) + hex("00");
}

}  // namespace strovane::test
