#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace strovane {

// Judges a bootloader's reply to firmware block `blockNumber` (1-based). The acknowledgement echoes address,
// command and target (`expectedEcho`, 6 bytes), then carries the 0-based block index high byte first, a status
// and a detail byte. Returns the error text, or nothing when the block was accepted.
std::optional<QString> judgeBlockAcknowledgement(const QByteArray& reply, const QByteArray& expectedEcho, int blockNumber);

}  // namespace strovane
