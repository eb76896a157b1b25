#pragma once

#include "sim/byte_values.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>

// What a simulated unit is made of: its serial numbers, unit ID byte, firmware versions and stored
// human-readable serial number. The defaults are a healthy unit of the "marlox_kvb_310te" kind.
namespace strovane::sim {

using SerialNumber = std::array<quint8, 4>;
using FirmwareVersion = std::array<quint8, 3>;

// The display serial number made with a relay serial number: hardware code 7D2 and the relay's five
// serial digits (relay 7D 10 12 34, display 7D 20 12 34).
SerialNumber matchingDisplaySerial(const SerialNumber& relay);

// The 16 bytes a correctly made unit holds at relay memory 0x03F0 for this relay serial number: model code,
// the five serial digits, variant code and variant byte. Outside the known models the memory is blank (0xFF).
QByteArray factoryHumanSerial(const SerialNumber& relay);

struct UnitConfig {
  SerialNumber relaySerial{0x7D, 0x10, 0x12, 0x34};
  SerialNumber displaySerial = matchingDisplaySerial(relaySerial);
  quint8 unitIdByte = 1;  // the relay's bus address, except that 0x61 means 1
  FirmwareVersion relayVersion{2, 1, 2};
  FirmwareVersion displayVersion{2, 1, 2};
  QByteArray humanSerial = factoryHumanSerial(relaySerial);  // 16 bytes

  // A healthy unit with this relay serial number: matching display serial and factory human serial.
  static UnitConfig healthy(const SerialNumber& relaySerial);
};

}  // namespace strovane::sim
