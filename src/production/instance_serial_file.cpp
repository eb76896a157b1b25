#include "production/instance_serial_file.h"

namespace strovane {

std::optional<QString> InstanceSerialFile::prepare() const {
  return file_.exists() ? file_.append({}) : file_.append(Header);
}

std::optional<QString> InstanceSerialFile::append(const QStringList& values, const QString& humanSerial) const {
  // A file gone since the run began gets its header again, in the same write as the line.
  QByteArray line = file_.exists() ? QByteArray() : Header;
  for (int i = 0; i < ValueCount; ++i)
    line += values.value(i).toLatin1() + ',';
  line += humanSerial.toLatin1() + "\r\n";
  return file_.append(line);
}

}  // namespace strovane
