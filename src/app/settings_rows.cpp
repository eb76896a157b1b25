/*
 * Builds the settings panel's rows: twenty named options, padded with empty rows up to the list
 * size. Each option's note repeats its default value, except the attack limit, whose note gives
 * its bounds. The master key row takes whatever key the caller passes, which
 * defaultMasterKeySetting can supply from the user settings.
 */
#include "app/settings_rows.h"

#include "production/record_check.h"

#include <QSettings>

namespace strovane {
namespace {
const QString FactoryMasterKey = QStringLiteral("A781B025F4D08A0BE1EAB6E97923AEDD");
}

QList<SettingsRow> settingsRows(const QString& defaultMasterKey) {
  // Makes a row whose note repeats its default, e.g. ("Unit ID", "1") gives name "Unit ID",
  // default "1" and note "1".
  auto same = [](const char* name, const QString& value) { return SettingsRow{QString::fromLatin1(name), value, value}; };
  QList<SettingsRow> rows = {
      same("LED type", QStringLiteral("A")),
      same("Unit ID", QStringLiteral("1")),
      same("OLED timeout seconds", QStringLiteral("60")),
      same("Enable DHCP", QStringLiteral("Yes")),
      same("Fixed IP when no DHCP", QStringLiteral("192.168.10.100")),
      same("Subnet mask", QStringLiteral("255.255.255.0")),
      same("Default gateway", QStringLiteral("255.255.255.255")),
      same("Primary DNS", QStringLiteral("255.255.255.255")),
      same("Secondary DNS", QStringLiteral("255.255.255.255")),
      same("NetBIOS name", QStringLiteral("BIOS Name")),
      same("Unit location", QStringLiteral("A134/19 A")),
      same("Unit name", QStringLiteral("A134/19")),
      same("TCP control enable", QStringLiteral("Yes")),
      same("TCP port", QStringLiteral("1243")),
      same("TCP Chaskey master key", defaultMasterKey),
      same("Chaskey counter now", QStringLiteral("56")),
      same("TCP timeout seconds", QStringLiteral("60")),
      {QStringLiteral("TCP attack limit"), QStringLiteral("20"), QStringLiteral("Min=10 Max=100")},
      same("SNMP read community", QStringLiteral("Tolu")),
      same("SNMP sysContact", QStringLiteral("Contact")),
  };
  // Twenty rows are listed; resize appends ten default-constructed rows with empty name, default
  // and note, so every index below SettingsListSize is valid.
  rows.resize(SettingsListSize);
  return rows;
}

QString defaultMasterKeySetting() {
  // Falls back to FactoryMasterKey when the user settings hold no value under this key.
  return QSettings().value(QStringLiteral("units/defaultMasterKey"), FactoryMasterKey).toString();
}

}  // namespace strovane
