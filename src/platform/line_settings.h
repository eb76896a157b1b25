#pragma once

#include <QString>

namespace strovane {

// The serial line settings in the "baud,parity,data,stop" text form the tool shows. Only the baud rate
// varies; the line is always 8 data bits, no parity, 1 stop bit.
struct LineSettings {
  qint32 baud = 9600;

  static constexpr qint32 Slow = 9600;     // display bootloader in production
  static constexpr qint32 Fast = 115200;   // normal work with a unit

  QString text() const { return QString::number(baud) + QStringLiteral(",n,8,1"); }
  // The part before the first comma, as the processor panels show it.
  QString baudText() const { return QString::number(baud); }
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

}  // namespace strovane
