#pragma once

#include <QByteArray>
#include <QList>

namespace strovane {

// Builds serial firmware images for tests, benchmarks and demonstrations: a header naming the processor and
// `records` records of varied block bytes (0x10 among them) with correct checksums.
QByteArray buildFirmwareImage(char letter, int records, quint8 seed = 1);

// An image holding exactly these blocks (each 68 bytes), with correct record checksums.
QByteArray buildFirmwareImage(char letter, const QList<QByteArray>& blocks);

// The same image with record `record` (1-based) carrying a wrong checksum.
QByteArray withBadRecordChecksum(QByteArray image, int record);

}  // namespace strovane
