#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace strovane::production {

// The record editor grid's rows, 1 to 12 on screen, 0 to 11 here: row i shows field i of the record.
enum Row { Instance, Location, NetBios, MasterSlave, Master, Id, Ipv4, Mask, Gateway, TcpPort, Type, Key, RowCount };

inline const QString Default = QStringLiteral("DEFAULT");
// The key a slave record without one is given, unless the settings name another.
inline const QString FactorySlaveKey = QStringLiteral("3E8B51D0A96C2F473E8B51D0A96C2F47");
// The unit types a record may name, exactly.
inline const QStringList UnitTypes = {QStringLiteral("marlox_kvb_310te"), QStringLiteral("marlox_kvb_520te"),
                                      QStringLiteral("marlox_kvb_360te")};
inline constexpr qint16 MasterId = 61;

struct GridRow {
  QString value;
  QString status;  // the last check that failed, "DEFAULT" where a default was filled in, or nothing
  bool failing = false;
};

// What the record editor makes of a record: the grid's Value and Status columns with the failing rows, and what
// the Program Unit run takes from it.
struct RecordCheck {
  std::array<GridRow, RowCount> rows;
  qint16 unitId = 0;
  QStringList ipv4Parts;
  QStringList maskParts;
  QStringList gatewayParts;
  bool checked = false;  // made by checkRecord(), not an empty grid

  // A record was checked and no check failed: it may be programmed.
  bool valid() const;
};

// Checks a record's fields (fewer than twelve are taken as empty) in the order the operator reads their status:
// each failing check writes its text into its row's Status, so a row shows the last that failed.
RecordCheck checkRecord(const QStringList& fields, const QString& defaultSlaveKey = FactorySlaveKey);

// The value of the number a text starts with, blanks ignored, with a decimal point and an exponent allowed; 0 when
// it starts with none ("12abc" is 12, " 1 2" is 12, "1.5e2" is 150, "abc" is 0).
double numberValue(const QString& text);

// The ID row as the unit ID: its number value rounded to the nearest whole number, halves to the even one; nothing
// when that lies outside the 16-bit range.
std::optional<qint16> unitIdOf(const QString& text);

}  // namespace strovane::production
