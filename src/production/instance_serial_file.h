#pragma once

#include "production/append_file.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace strovane {

// "instance_serial.csv": one line for every unit programmed, with the record as the grid showed it and the unit's
// human-readable serial number. Created with its header line when it is not there; otherwise only appended to.
// Header and data lines differ from the eighth column on, and are written as they always were: the data carry
// Mask, Gateway and TCP Port where the header names Port, Type and Key.
class InstanceSerialFile {
 public:
  static inline const QString FileName = QStringLiteral("instance_serial.csv");
  static inline const QByteArray Header =
      QByteArrayLiteral("Instance,Location,NetBiosName,MasterSlave,SlavedTo,UnitId,IPAddress,Port,Type,Key,SerialNo\r\n");
  static constexpr int ValueCount = 10;  // grid rows 1 to 10

  // In the working folder unless another path is given.
  explicit InstanceSerialFile(QString path = FileName) : file_(std::move(path)) {}

  const QString& path() const { return file_.path(); }
  // Before a run: creates the file with its header when it is not there, or makes sure it can be appended to.
  // The problem in words when neither will do.
  std::optional<QString> prepare() const;
  // Appends the ten grid values, each followed by a comma, then the serial number and CR LF. The problem in
  // words when the file cannot be created or appended to.
  std::optional<QString> append(const QStringList& values, const QString& humanSerial) const;

 private:
  AppendFile file_;
};

}  // namespace strovane
