#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace strovane::production {

// The human-readable serial number a unit should hold in relay memory 0x03F0, as its relay serial number calls for:
// the model code, the five serial digits, the variant code and the variant byte (16 bytes).
struct ExpectedSerial {
  QByteArray bytes;  // empty when none is formed (serial digits outside the known range, or an unknown hardware code)
  QString model;     // "KVB31", "KVB36", "KVB52"; "KVBXX" for an unknown hardware code; empty outside the range
  bool inRange = false;  // the serial digits are known (decimal, 1351 or less)
};

// From the relay serial number in upper-case hexadecimal ("7D101234": hardware code 7D1, serial digits 01234).
// Serial digits that are not all decimal count as outside the known range.
ExpectedSerial expectedHumanSerial(const QString& relaySerialHex);

// Whether a unit of this model may be programmed from a record of this Type.
bool modelMatchesType(const QString& model, const QString& type);

}  // namespace strovane::production
