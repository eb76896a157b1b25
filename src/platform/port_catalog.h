#pragma once

#include <QList>
#include <QString>

namespace strovane {

// A serial port as the port list shows it: "COM" and its number, mapped to a device of this machine.
struct NumberedPort {
  int number = 0;
  QString devicePath;
  QString description;

  QString listText() const { return QStringLiteral("COM") + QString::number(number); }
};

// Which COM number stands for which device. The list is rebuilt on every call, so an adapter plugged in
// since the last call appears.
class PortCatalog {
 public:
  virtual ~PortCatalog() = default;
  virtual QList<NumberedPort> ports() const = 0;
};

}  // namespace strovane
