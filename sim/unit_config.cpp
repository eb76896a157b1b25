#include "sim/unit_config.h"

#include "serial/protocol.h"

namespace strovane::sim {

namespace {
constexpr quint8 DisplayHardwareNibble = 0x20;  // "7D2": the second digit of the display's hardware code
constexpr quint8 LowNibble = 0x0F;
constexpr quint8 Blank = 0xFF;

// The models this unit family comes in, by hardware code and serial digits.
struct Model {
  const char* hardwareCode;
  int lastSerialDigits;  // the model covers serial digits up to and including this value
  const char* modelCode;
  const char* variantCode;
  quint8 variantByte;
};
constexpr Model Models[] = {
    {"7D1", 1313, "KVB31", "_R501", 0x01},
    {"7D1", 1351, "KVB36", "_R503", 0x03},
    {"7D3", 1351, "KVB52", "_R502", 0x02},
};
constexpr int HardwareCodeSize = 3;
constexpr int SerialDigitsSize = 5;
}  // namespace

SerialNumber matchingDisplaySerial(const SerialNumber& relay) {
  return {relay[0], quint8(DisplayHardwareNibble | (relay[1] & LowNibble)), relay[2], relay[3]};
}

QByteArray factoryHumanSerial(const SerialNumber& relay) {
  const QByteArray hex = toBytes(relay).toHex().toUpper();
  const QByteArray hardwareCode = hex.first(HardwareCodeSize);
  const QByteArray digits = hex.last(SerialDigitsSize);
  bool decimal = false;
  const int serialDigits = digits.toInt(&decimal, 10);
  if (decimal) {
    for (const Model& model : Models) {
      if (hardwareCode == model.hardwareCode && serialDigits <= model.lastSerialDigits) {
        QByteArray out = QByteArray(model.modelCode) + digits + QByteArray(model.variantCode);
        out.append(char(model.variantByte));
        return out;
      }
    }
  }
  return QByteArray(serial::memory::HumanSerialSize, char(Blank));
}

UnitConfig UnitConfig::healthy(const SerialNumber& relaySerial) {
  UnitConfig config;
  config.relaySerial = relaySerial;
  config.displaySerial = matchingDisplaySerial(relaySerial);
  config.humanSerial = factoryHumanSerial(relaySerial);
  return config;
}

}  // namespace strovane::sim
