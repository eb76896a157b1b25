/*
 * Checks every record of a record file with checkRecord and the stored default slave key, printing
 * a line for each failing field and a "record" event for each failing record, then ends with a
 * summary carrying the counts of records and failing records.
 */
#include "cli/records_check_command.h"

#include "cli/record_problems.h"
#include "production/record_table.h"
#include "session/stored_settings.h"

#include <QDir>

namespace strovane::cli {

using namespace production;

void RecordsCheckCommand::start() {
  const RecordTable::LoadResult loaded = RecordTable::load(invocation.records);
  // An unreadable file ends as a file error, naming the path with native separators.
  if (!loaded.table) {
    finish(ExitCode::PortOrFile, QStringLiteral("The record file cannot be read: ") +
                                     QDir::toNativeSeparators(invocation.records) + QStringLiteral(": ") + loaded.problem);
    return;
  }
  const RecordTable& table = *loaded.table;
  const QString slaveKey = defaultSlaveKeySetting();
  int failing = 0;
  for (qsizetype row = 0; row < table.size(); ++row) {
    const RecordCheck check = checkRecord(table.record(row), slaveKey);
    if (check.valid())
      continue;
    ++failing;
    // Records are numbered from one: row 0 is record 1.
    const int number = int(row + 1);
    for (const QString& field : failingFields(check))
      out.line(QStringLiteral("record ") + QString::number(number) + QStringLiteral(": ") + field);
    out.event(QStringLiteral("record"), {{QStringLiteral("record"), number},
                                         {QStringLiteral("instance"), table.field(row, Instance)},
                                         {QStringLiteral("failing"), failingFieldsJson(check)}});
  }
  const QJsonObject figures{{QStringLiteral("records"), int(table.size())}, {QStringLiteral("failing"), failing}};
  // An empty file and any failing record are both bad input; 2 failing of 10 reads "2 of 10
  // records fail their checks.", and Done comes only when every record passes.
  if (table.size() == 0)
    finish(ExitCode::BadInput, QStringLiteral("The record file holds no records."), figures);
  else if (failing > 0)
    finish(ExitCode::BadInput,
           QString::number(failing) + QStringLiteral(" of ") + QString::number(table.size()) +
               (failing == 1 ? QStringLiteral(" records fails its checks.") : QStringLiteral(" records fail their checks.")),
           figures);
  else
    finish(ExitCode::Done, QStringLiteral("All ") + QString::number(table.size()) +
                               (table.size() == 1 ? QStringLiteral(" record passes its checks.") : QStringLiteral(" records pass their checks.")),
           figures);
}

}  // namespace strovane::cli

#include "moc_records_check_command.cpp"
