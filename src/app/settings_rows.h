#pragma once

#include <QList>
#include <QString>

namespace strovane {

// One row of the unit settings panel: the option's name, its default value and a note.
struct SettingsRow {
  QString name;
  QString defaultValue;
  QString note;
};

// The panel's lists have 30 entries; entries 20 to 29 are empty.
inline constexpr int SettingsListSize = 30;
inline constexpr int SettingsRowsShown = 26;
inline constexpr int MasterKeyRow = 14;

// The 30 rows, with the given default Chaskey master key in row 14.
QList<SettingsRow> settingsRows(const QString& defaultMasterKey);

// The default master key shown in row 14, from the user settings (key "units/defaultMasterKey").
QString defaultMasterKeySetting();

}  // namespace strovane
