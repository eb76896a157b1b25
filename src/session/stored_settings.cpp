/*
 * Builds the program's setup from the environment and the user's settings, an environment variable
 * with a value taking the place of the setting. storedStoreSetup gathers the store location, bench
 * name, lease and journal path, and storedSessionOptions combines it with the default slave key
 * and the production file paths. setApplicationNames has to run before the other functions,
 * because QSettings() and the AppDataLocation folder both take their place from those names.
 */
#include "session/stored_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

namespace strovane {

void setApplicationNames() {
  QCoreApplication::setOrganizationName(QStringLiteral("Strovane"));
  QCoreApplication::setApplicationName(QStringLiteral("Bootload"));
}

QString defaultSlaveKeySetting() {
  return QSettings().value(QStringLiteral("units/defaultSlaveKey"), production::FactorySlaveKey).toString();
}

namespace {
// The environment's value, or else the setting's.
QString environmentOrSetting(const char* variable, const QString& setting) {
  const QString value = qEnvironmentVariable(variable);
  // An empty variable counts as unset: STROVANE_BENCH_NAME="" falls back to the setting, and a
  // missing setting gives an empty string.
  return value.isEmpty() ? QSettings().value(setting).toString() : value;
}
}  // namespace

StoreSetup storedStoreSetup() {
  const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  const ParsedStoreLocation parsed =
      parseStoreLocation(environmentOrSetting(StoreLocation::Variable, QString::fromLatin1(StoreLocation::Variable)),
                         QDir(dataFolder).filePath(QStringLiteral("records.sqlite")));
  StoreSetup setup;
  if (parsed.location) {
    setup.location = *parsed.location;
  } else {
    setup.location.kind = StoreLocation::Kind::PostgreSQL;
    setup.location.database = QStringLiteral("(not set up)");
    setup.locationProblem = parsed.problem;
  }
  setup.options.bench = environmentOrSetting("STROVANE_BENCH_NAME", QStringLiteral("benchName"));
  if (setup.options.bench.isEmpty())
    setup.options.bench = QSysInfo::machineHostName();
  bool ok = false;
  const int leaseSeconds = qEnvironmentVariableIntValue("STROVANE_RECORD_LEASE_SECONDS", &ok);
  // Only whole numbers from 1 to 120 replace the default lease: 30 gives 30 s, while 0, 300 or
  // text leave the default.
  if (ok && leaseSeconds > 0 && leaseSeconds <= 120)
    setup.options.lease = std::chrono::seconds(leaseSeconds);
  setup.journalPath = QDir(dataFolder).filePath(QStringLiteral("results-journal.jsonl"));
  return setup;
}

SessionOptions storedSessionOptions(const QString& productionFolder) {
  SessionOptions options;
  options.defaultSlaveKey = defaultSlaveKeySetting();
  options.store = storedStoreSetup();
  if (!productionFolder.isEmpty()) {
    const QDir folder(productionFolder);
    options.productionFiles = {folder.filePath(ProgrammingLog::FileName), folder.filePath(InstanceSerialFile::FileName)};
  }
  return options;
}

}  // namespace strovane
