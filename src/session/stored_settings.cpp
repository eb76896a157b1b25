#include "session/stored_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace strovane {

void setApplicationNames() {
  QCoreApplication::setOrganizationName(QStringLiteral("Strovane"));
  QCoreApplication::setApplicationName(QStringLiteral("Bootload"));
}

QString defaultSlaveKeySetting() {
  return QSettings().value(QStringLiteral("units/defaultSlaveKey"), production::FactorySlaveKey).toString();
}

SessionOptions storedSessionOptions(const QString& productionFolder) {
  SessionOptions options;
  options.defaultSlaveKey = defaultSlaveKeySetting();
  if (!productionFolder.isEmpty()) {
    const QDir folder(productionFolder);
    options.productionFiles = {folder.filePath(ProgrammingLog::FileName), folder.filePath(InstanceSerialFile::FileName)};
  }
  return options;
}

}  // namespace strovane
