#pragma once

#include "serial/protocol.h"

#include <QByteArray>

// Payloads of the technician's commands to the processors, before framing.
namespace strovane::serial::request {

inline QByteArray startPolling() { return bytes({address::Polling, quint8(Command::StartPolling)}); }
inline QByteArray stopPolling() { return bytes({address::Polling, quint8(Command::StopPolling)}); }
inline QByteArray version(quint8 address) { return bytes({address, quint8(Command::Version)}); }

// Bootloader entry names the processor by its serial number; 01 00 00 asks it to stay in the bootloader.
inline QByteArray relayBootloadEnter(quint8 relayAddress, const QByteArray& relayId) {
  return bytes({relayAddress, quint8(Command::Bootloader)}) + relayId + bytes({0x01, 0x00, 0x00});
}
inline QByteArray displayBootloadEnter(const QByteArray& displayId) {
  return bytes({address::DisplayBootEntry, quint8(Command::Bootloader)}) + displayId + bytes({0x01, 0x00, 0x00});
}
inline QByteArray relayBootloadExit(const QByteArray& relayId) {
  return bytes({address::RelayBootloader, quint8(Command::Bootloader)}) + relayId;
}
inline QByteArray displayBootloadExit(const QByteArray& displayId) {
  return bytes({address::DisplayBootloader, quint8(Command::Bootloader)}) + displayId;
}
// The relay whose serial number is given takes the new ID, whatever its present one.
inline QByteArray setUnitId(const QByteArray& relayId, quint8 newId) {
  return bytes({address::AnyRelay, quint8(Command::SetUnitId)}) + relayId + bytes({newId});
}

}  // namespace strovane::serial::request
