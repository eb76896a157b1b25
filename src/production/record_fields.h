#pragma once

#include <QString>
#include <QStringList>

namespace strovane::production {

// The record editor grid's rows, in order: what each field of a record is called on screen.
inline const QStringList GridParams = {
    QStringLiteral("Instance"), QStringLiteral("Location"), QStringLiteral("NETBIOS"), QStringLiteral("M/S"),
    QStringLiteral("Master"),   QStringLiteral("ID"),       QStringLiteral("IPv4"),    QStringLiteral("Mask"),
    QStringLiteral("Gateway"),  QStringLiteral("TCP Port"), QStringLiteral("Type"),    QStringLiteral("Key")};

// The grid's column headers.
inline const QStringList GridColumns = {QStringLiteral("Param"), QStringLiteral("Value"), QStringLiteral("Status")};

}  // namespace strovane::production
