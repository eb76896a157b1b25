#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <initializer_list>

// Wire constants of the framed serial protocol to the unit's relay and display processors and their
// bootloaders. The first payload byte is an address, the second a command or reply type.
namespace strovane::serial {

namespace frame {
inline constexpr char Dle = 0x10;
inline constexpr char Stx = 0x02;
inline constexpr char Etx = 0x03;
}  // namespace frame

namespace address {
inline constexpr quint8 Polling = 0x00;            // start and stop polling
inline constexpr quint8 DisplayOffset = 0x80;      // display processor = unit ID + 0x80
inline constexpr quint8 LastRelay = 126;           // relay running: 0 to 126
inline constexpr quint8 AnyRelay = 0xFA;           // the connected relay, whatever its ID
inline constexpr quint8 DisplayBootEntry = 0xFB;   // sends the display into its bootloader
inline constexpr quint8 RelayBootloader = 0xFC;
inline constexpr quint8 DisplayBootloader = 0xFD;
}  // namespace address

enum class Command : quint8 {
  MemoryRead = 0x11,
  MemoryWrite = 0x12,
  Bootloader = 0x15,       // enter or leave the bootloader
  WriteBlock = 0x16,       // firmware block; also the acknowledgement's type
  Status = 0x21,           // status reply while polling
  BootloaderProbe = 0x22,  // display bootloader echo
  SetUnitId = 0x23,
  StartPolling = 0x26,
  StopPolling = 0x27,
  Version = 0x28,          // version request and reply
  WriteHumanSerial = 0xFF,
};

inline constexpr char wire(Command c) { return char(c); }
inline constexpr char wire(quint8 b) { return char(b); }

// A byte string from byte values. (QByteArray{a, b} would read as a size and a fill byte.)
inline QByteArray bytes(std::initializer_list<quint8> values) {
  QByteArray out;
  out.reserve(qsizetype(values.size()));
  for (quint8 v : values)
    out.append(char(v));
  return out;
}

// Payload positions in replies, counted from 0.
namespace reply {
inline constexpr int Address = 0;
inline constexpr int Type = 1;
inline constexpr int Serial = 2;       // 4 bytes, status and version replies
inline constexpr int SerialSize = 4;
inline constexpr int Version = 6;      // 3 bytes, version replies
inline constexpr int VersionSize = 3;
}  // namespace reply

}  // namespace strovane::serial
