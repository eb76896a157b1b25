#pragma once

#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "hex.h"

#include <QByteArray>
#include <QHostAddress>

// What the simulated-by-hand Ethernet module of the unit tests answers from.
namespace strovane::test {

inline const QHostAddress ModuleAddress(QStringLiteral("192.168.1.50"));

// A 19-byte status reply: the status request's header echoed, identity 12 34, address 192.168.1.50, the given state
// and code.
inline QByteArray statusReply(quint8 state, quint8 code = 0x00, const QByteArray& identity = hex("1234")) {
  return hex("A55A0000000000000000") + identity + hex("C0A80132") + bytes({state, code}) + hex("00");
}

// The acknowledgement of the block that went with this sequence number: its header echoed, the bootloader's identity
// and address, captured, the given code.
inline QByteArray acknowledgement(int sequence, quint8 code = 0x00, const QByteArray& identity = hex("1234")) {
  const auto [high, low] = ethernet::sequenceBytes(sequence);
  return hex("A55A") + identity + bytes({high, low, 0x04}) + hex("000000") + identity + hex("C0A80132") +
         bytes({0x40, code}) + hex("00");
}

}  // namespace strovane::test
