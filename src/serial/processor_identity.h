#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace strovane {

// The unit's two processors.
enum class Processor { Display, Relay };

// What a processor last said it runs: its application, its bootloader, or nothing known (nothing heard since the
// panel was last reset).
enum class ProcessorMode { Unknown, Running, Bootloader };

// What the processors last said about themselves. Written by the reply rules and the panel commands through
// ProcessorPanels, read by the firmware upload and the commands.
struct ProcessorIdentity {
  QByteArray relayId;         // 4-byte serial number
  QByteArray displayId;       // 4-byte serial number (in its bootloader: the bootloader's identity)
  QByteArray relayVersion;    // 3 bytes
  QByteArray displayVersion;  // 3 bytes
  quint8 relayAddress = 0;    // address the relay last answered from; 0 when unknown
  quint8 displayAddress = 0;

  const QByteArray& id(Processor p) const { return p == Processor::Relay ? relayId : displayId; }
};

}  // namespace strovane
