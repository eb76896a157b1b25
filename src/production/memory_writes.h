#pragma once

#include "production/record_check.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace strovane::production {

// One write into the display processor's memory during Program Unit: what is sent, and what is reported on the log
// label and in the programming log, on success and on failure. The unit takes a write when it echoes it whole.
struct MemoryWrite {
  quint16 start = 0;
  QByteArray data;
  QString report;         // the log label's line on success; none for the key counter
  QStringList logPieces;  // the log line's pieces on success
  QString failure;        // the log label's line on failure
  QString failureLog;     // the log line on failure
};

// The writes of a record, in the order the run sends them: name, location, NetBIOS name, address, mask, gateway,
// TCP port, key, and the key counter set to zero.
QList<MemoryWrite> memoryWrites(const RecordCheck& record);
inline constexpr int MemoryWriteCount = 9;

// How the log label and the programming log show a Chaskey key: its first and last four digits, the rest hidden,
// enough to tell two keys apart and not enough to use one.
QString maskedKey(const QString& key);

}  // namespace strovane::production
