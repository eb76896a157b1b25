// A record file as the operator may hand it over: the record table over its bytes, every record's list entry and
// fields, the record editor's checks, and the memory writes a run would send for a record that passes them.

#include "production/memory_writes.h"
#include "production/record_check.h"
#include "production/record_table.h"

using namespace strovane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RecordTable table = RecordTable::fromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  for (qsizetype row = 0; row < table.size() && row < 256; ++row) {
    (void)table.listEntry(row);
    const production::RecordCheck check = production::checkRecord(table.record(row));
    (void)production::memoryWrites(check);
    (void)production::unitIdOf(table.field(row, production::Id));
  }
  return 0;
}
