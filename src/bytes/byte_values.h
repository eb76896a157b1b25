#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <initializer_list>

// Byte strings from byte values, and the line break every message text of the tool uses.
namespace strovane {

// A byte string from byte values. (QByteArray{a, b} would read as a size and a fill byte.)
inline QByteArray bytes(std::initializer_list<quint8> values) {
  QByteArray out;
  out.reserve(qsizetype(values.size()));
  for (quint8 v : values)
    out.append(char(v));
  return out;
}

// The line break inside captions, diagnostic texts and messages: carriage return, line feed.
inline const QString CrLf = QStringLiteral("\r\n");

}  // namespace strovane
