#pragma once

#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "hex.h"

#include <QByteArray>
#include <QHostAddress>

// What the simulated-by-hand Ethernet module of the unit tests answers from.
namespace strovane::test {

inline const QHostAddress ModuleAddress(QStringLiteral("192.168.1.50"));

// A 19-byte status reply: zeros where the protocol leaves the bytes open, identity 12 34, address 192.168.1.50, the
// given state and code.
inline QByteArray statusReply(quint8 state, quint8 code = 0x00, const QByteArray& identity = hex("1234")) {
  return QByteArray(10, '\0') + identity + hex("C0A80132") + bytes({state, code}) + hex("00");
}

// The acknowledgement of the block that went with this sequence number, from a module that repeats the block's header
// in its first seven bytes; then the bootloader's identity and address, captured, the given code.
inline QByteArray acknowledgement(int sequence, quint8 code = 0x00, const QByteArray& identity = hex("1234")) {
  const auto [high, low] = ethernet::sequenceBytes(sequence);
  return hex("5AA5") + identity + bytes({high, low, 0x04}) + hex("000000") + identity + hex("C0A80132") +
         bytes({0x40, code}) + hex("00");
}

// An acknowledgement from a module that writes `head` in the ten bytes the protocol leaves open.
inline QByteArray acknowledgementWithHead(const QByteArray& head, quint8 code = 0x00) {
  return head + hex("1234C0A8013240") + bytes({code}) + hex("00");
}

}  // namespace strovane::test
