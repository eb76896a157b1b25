#include "production/instance_serial_file.h"

namespace strovane {

std::optional<QString> InstanceSerialFile::append(const QStringList& values, const QString& humanSerial) const {
  if (!file_.exists())
    if (auto problem = file_.append(Header))
      return problem;
  QByteArray line;
  for (int i = 0; i < ValueCount; ++i)
    line += values.value(i).toLatin1() + ',';
  line += humanSerial.toLatin1() + "\r\n";
  return file_.append(line);
}

}  // namespace strovane
