#pragma once

#include "bytes/byte_text.h"
#include "production/display_code.h"
#include "serial/protocol.h"
#include "serial/requests.h"

#include <QByteArray>

// Payloads of the Program Unit run's requests, before framing.
namespace strovane::production::request {

using namespace strovane::serial;

// Reads `count` bytes of a processor's memory from `start`.
inline QByteArray memoryRead(quint8 processor, quint16 start, quint8 count) {
  return bytes({processor, quint8(Command::MemoryRead), quint8(start >> 8), quint8(start & 0xFF), count});
}
// Writes `data` into a processor's memory from `start`; the unit echoes it.
inline QByteArray memoryWrite(quint8 processor, quint16 start, const QByteArray& data) {
  return bytes({processor, quint8(Command::MemoryWrite), quint8(start >> 8), quint8(start & 0xFF), quint8(data.size())}) + data;
}
// The relay of whatever ID: its serial number and the unit ID byte after it.
inline QByteArray relayIdentity() { return memoryRead(address::AnyRelay, memory::RelaySerial, 5); }
inline QByteArray displaySerial(quint8 displayAddress) { return memoryRead(displayAddress, memory::DisplaySerial, 4); }
inline QByteArray humanSerialRead(quint8 relayAddress) {
  return memoryRead(relayAddress, memory::HumanSerial, quint8(memory::HumanSerialSize));
}
inline QByteArray humanSerialWrite(quint8 relayAddress, const QByteArray& relaySerial, const QByteArray& humanSerial) {
  return bytes({relayAddress, quint8(Command::WriteHumanSerial)}) + relaySerial + relaySerial + humanSerial;
}
using serial::request::version;

// The display bootloader names itself 3D 10 and the relay serial number's last two bytes.
inline QByteArray displayBootloaderIdentity(const QByteArray& relaySerial) {
  return bytes({bootloader::DisplayIdentity0, bootloader::DisplayIdentity1}) + relaySerial.right(2);
}
inline QByteArray displayBootloaderProbe(const QByteArray& relaySerial) {
  return bytes({address::DisplayBootloader, quint8(Command::BootloaderProbe)}) + displayBootloaderIdentity(relaySerial);
}
inline QByteArray displayBootloadEnter(quint8 displayAddress, const QByteArray& relaySerial) {
  return bytes({displayAddress, quint8(Command::Bootloader)}) + displayBootloaderIdentity(relaySerial) +
         bytes({bootloader::EnterFlag});
}
inline QByteArray displayBootloadLeave(const QByteArray& relaySerial) {
  return bytes({address::DisplayBootloader, quint8(Command::Bootloader)}) + displayBootloaderIdentity(relaySerial) +
         bytes({bootloader::EnterFlag});
}
inline QByteArray displayCodeBlock(const QByteArray& relaySerial, const DisplayCodeBlock& block) {
  QByteArray payload = bytes({address::DisplayBootloader, quint8(Command::WriteBlock)}) + displayBootloaderIdentity(relaySerial);
  for (size_t i = 1; i < block.size(); ++i)
    payload.append(char(block[i]));
  return payload;
}
using serial::request::setUnitId;

}  // namespace strovane::production::request

// The answers the run (and a station's look at a unit) takes from the unit.
namespace strovane::production::reply {

// Memory read replies: the five bytes of the request, then the data read.
inline constexpr int ReplyData = serial::field::MemoryHeaderSize;
inline constexpr int RelayIdentitySize = ReplyData + serial::reply::SerialSize + 1;  // the serial number, the unit ID byte
inline constexpr int VersionReplySize = serial::reply::Version + serial::reply::VersionSize;
inline constexpr qint16 HighestUnitIdByte = 127;  // the display answers at ID + 128, which must fit a byte

// A version reply's three numbers, as the log shows them: "2.1.2".
inline QString versionText(const QByteArray& reply) {
  return decimalText(QByteArrayView(reply).sliced(serial::reply::Version, serial::reply::VersionSize), QStringLiteral("."));
}

}  // namespace strovane::production::reply
