#pragma once

#include "bytes/byte_values.h"
#include "platform/line_settings.h"

#include <QByteArray>
#include <QtGlobal>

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

// Payload positions in replies, counted from 0.
namespace reply {
inline constexpr int Address = 0;
inline constexpr int Type = 1;
inline constexpr int Serial = 2;       // 4 bytes, status and version replies
inline constexpr int SerialSize = 4;
inline constexpr int Version = 6;      // 3 bytes, version replies
inline constexpr int VersionSize = 3;
}  // namespace reply

// Request payload positions, counted from 0.
namespace field {
inline constexpr int Address = 0;
inline constexpr int Command = 1;
inline constexpr int Serial = 2;             // 4-byte serial number or bootloader identity that names the target
inline constexpr int MemoryStartHigh = 2;    // memory read and write: start address, high byte first
inline constexpr int MemoryStartLow = 3;
inline constexpr int MemoryCount = 4;
inline constexpr int MemoryHeaderSize = 5;   // memory write data, and memory read reply data, start here
inline constexpr int NewUnitId = 6;          // set unit ID: FA 23, relay serial, new ID byte
inline constexpr int HumanSerialData = 10;   // write human serial: address FF, relay serial twice, 16 bytes
}  // namespace field

// The unit ID byte the relay keeps after its serial number. 0x61 (97) addresses the relay as 1.
namespace unit_id {
inline constexpr quint8 AliasOfOne = 0x61;
inline constexpr quint8 AliasTarget = 1;
}  // namespace unit_id

// Processor memory map, as the production steps read and write it.
namespace memory {
// Relay processor
inline constexpr quint16 RelaySerial = 0x0000;  // 4 bytes
inline constexpr quint16 UnitIdByte = 0x0004;
inline constexpr quint16 HumanSerial = 0x03F0;  // 16 bytes: model, serial digits, variant code, variant byte
inline constexpr int HumanSerialSize = 16;
// Display processor
inline constexpr quint16 DisplaySerial = 0x0000;  // 4 bytes
inline constexpr quint16 NetBios = 0x0010;        // 16 bytes
inline constexpr quint16 Ipv4Address = 0x0020;    // 4 bytes
inline constexpr quint16 Ipv4Mask = 0x0024;       // 4 bytes
inline constexpr quint16 Ipv4Gateway = 0x0028;    // 4 bytes
inline constexpr quint16 TcpPort = 0x003C;        // 2 bytes, high byte first
inline constexpr quint16 Location = 0x0040;       // 16 bytes
inline constexpr quint16 Name = 0x0050;           // 16 bytes
inline constexpr quint16 KeyCounter = 0x02EF;     // 1 byte
inline constexpr quint16 Key = 0x02F0;            // 16 bytes
}  // namespace memory

// The serial bootloaders.
namespace bootloader {
// The display bootloader names itself 3D 10 followed by the relay serial number's last two bytes.
inline constexpr quint8 DisplayIdentity0 = 0x3D;
inline constexpr quint8 DisplayIdentity1 = 0x10;
inline constexpr quint8 EnterFlag = 0x01;     // ends an enter request (and the production exit request)
inline constexpr int BlockDataSize = 68;      // code bytes in one block message
inline constexpr int BlockHeaderSize = 6;     // address, 0x16, 4-byte identity
inline constexpr int BlockPayloadSize = BlockHeaderSize + BlockDataSize;  // before the frame checksum
inline constexpr qint32 DisplayBaud = LineSettings::Slow;  // the display bootloader's only line speed
}  // namespace bootloader

// Block acknowledgement (command 0x16 reply), payload positions counted from 0.
namespace ack {
inline constexpr int IndexHigh = 6;  // zero-based index of the acknowledged block, high byte first
inline constexpr int IndexLow = 7;
inline constexpr int Status = 8;     // 0 accepted; 1 to 5 the bootloader's error codes
inline constexpr int Detail = 9;     // for status 4, the number of locations that failed to erase
inline constexpr int Size = 10;
inline constexpr quint8 Accepted = 0;
inline constexpr quint8 TooMuchData = 1;
}  // namespace ack

}  // namespace strovane::serial
