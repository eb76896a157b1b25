/*
 * Serves four record-store commands along one path: start connects to the store's idle signal,
 * starts the store and loads the record file, and onStoreAnswered then runs once the store knows
 * the file's batch, dispatching to status, resolve, target or the export. Each branch ends the
 * command from the store's own answer, through a signal connected just before the call that asks.
 * The helpers turn a StoredRecord into a state token for JSON (stateName) and a sentence for
 * people (stateLine), which status prints side by side.
 */
#include "cli/records_store_commands.h"

#include "production/record_fields.h"
#include "session/unit_session.h"
#include "store/trace_export.h"
#include "words/store_words.h"

#include <QDateTime>
#include <QJsonObject>

namespace strovane::cli {

namespace {

// Times are shown as UTC ISO text; zero or less means unset and gives an empty string.
QString timeText(qint64 ms) {
  return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms).toUTC().toString(Qt::ISODate) : QString();
}

QString stateName(const StoredRecord& r) {
  switch (r.status) {
    case StoredRecord::Status::InProgress:
      return QStringLiteral("in_progress");
    case StoredRecord::Status::Programmed:
      return QStringLiteral("programmed");
    case StoredRecord::Status::PartlyWritten:
      return QStringLiteral("partly_written");
    case StoredRecord::Status::Unknown:
      return QStringLiteral("unknown");
    case StoredRecord::Status::Free:
      break;
  }
  // A free record that failed last time gets its own token, so JSON tells it from a plain free
  // record.
  return r.failedLastTime() ? QStringLiteral("failed_last_time") : QStringLiteral("free");
}

// What is said of a record besides its state: a person's resolution, and results kept as conflicts.
QString notes(const StoredRecord& r) {
  // Each note starts with "; " so it appends straight onto the state text; a record with neither
  // note gives an empty string.
  QString text;
  if (!r.resolution.isEmpty())
    text += QStringLiteral("; resolved %1 on %2 at %3: %4").arg(r.resolution, r.resolvedBy, timeText(r.resolvedMs), r.resolveReason);
  if (r.conflicts > 0)
    text += r.conflicts == 1 ? QStringLiteral("; 1 conflicting result: another unit may hold this record")
                             : QStringLiteral("; %1 conflicting results: other units may hold this record").arg(r.conflicts);
  return text;
}

QString unitText(const StoredRecord& r) { return unitName(r.unit); }

// " (as record 5 of units-old.csv)": the state is that of a record of another file with the same identity.
QString sameIdentityText(const StoredRecord& r) {
  // A sameIdentityNumber of zero means no other file's record is involved, and nothing is added.
  return r.sameIdentityNumber == 0 ? QString() : QStringLiteral(" (as ") + sameIdentityName(r) + QLatin1Char(')');
}

QString stateText(const StoredRecord& r) {
  switch (r.status) {
    case StoredRecord::Status::Unknown:
      return QStringLiteral("unknown: it may have been programmed into ") + unitText(r) + QStringLiteral(" on ") +
             r.bench + QStringLiteral(" at ") + timeText(r.sinceMs) + sameIdentityText(r) +
             QStringLiteral("; its result never arrived") +
             (r.priorUnit.isEmpty() ? QString()
                                    : QStringLiteral(", after it was freed from unit ") + r.priorUnit +
                                          QStringLiteral(" on ") + r.priorBench) +
             QStringLiteral(". Only that unit may complete it; check it, then mark the record programmed or free "
                            "(strovane records resolve)");
    case StoredRecord::Status::PartlyWritten:
      return QStringLiteral("partly written into ") + unitText(r) + QStringLiteral(" on ") + r.bench +
             QStringLiteral(" at ") + timeText(r.sinceMs) + QStringLiteral(", stopped at ") + r.stoppedAt +
             sameIdentityText(r) +
             QStringLiteral(". Only that unit may complete it; after wiping it, mark the record free (strovane records "
                            "resolve)");
    case StoredRecord::Status::InProgress:
      return QStringLiteral("in progress on ") + r.bench + QStringLiteral(" since ") + timeText(r.sinceMs) +
             sameIdentityText(r);
    case StoredRecord::Status::Programmed:
      return QStringLiteral("programmed on ") + r.bench + QStringLiteral(" at ") + timeText(r.sinceMs) +
             QStringLiteral(" into ") + r.humanSerial + sameIdentityText(r) +
             (r.reworks == 1 ? QStringLiteral(" (reworked once)")
              : r.reworks > 1 ? QStringLiteral(" (reworked %1 times)").arg(r.reworks)
                              : QString());
    case StoredRecord::Status::Free:
      break;
  }
  // Only free records get here; a failure's time and bench come from failureMs and failureBench,
  // not sinceMs and bench.
  if (r.failedLastTime())
    return QStringLiteral("free; failed last time on ") + r.failureBench + QStringLiteral(" at ") +
           timeText(r.failureMs) + QStringLiteral(": ") + r.lastFailure;
  return QStringLiteral("free");
}

QString stateLine(const StoredRecord& r) { return stateText(r) + notes(r); }
}  // namespace

void RecordsStoreCommand::start() {
  // Without a store there is nothing to ask, so the command ends at once.
  if (!session.store) {
    finish(ExitCode::Failed, QStringLiteral("No record store is set up."));
    return;
  }
  // The idle connection is made before startStore so the store's first idle is not missed.
  connect(session.store.get(), &RecordStore::idle, this, &RecordsStoreCommand::onStoreAnswered);
  session.startStore();
  // A load problem ends the command; a later idle then returns early because ended() is true.
  if (const auto problem = session.records.loadFile(invocation.records))
    finish(ExitCode::PortOrFile, *problem);
}

void RecordsStoreCommand::onStoreAnswered() {
  // idle can come more than once: answered_ keeps the work to a single run, and an empty batch
  // means the file's batch is not known yet, so it waits for a later idle.
  if (answered_ || ended() || session.store->batch().isEmpty())
    return;
  answered_ = true;
  const StoreHealth& health = session.store->health();
  if (!health.reachable) {
    finish(ExitCode::StoreUnreachable, QStringLiteral("The record store cannot be reached: ") + health.problem);
    return;
  }
  if (invocation.command == CommandKind::RecordsStatus) {
    printStatus();
    return;
  }
  if (invocation.command == CommandKind::RecordsResolve) {
    resolve();
    return;
  }
  if (invocation.command == CommandKind::RecordsTarget) {
    setTarget();
    return;
  }
  // Any other command is the export, whose rows come from a separate fetch answered through
  // resultsFetched.
  connect(session.store.get(), &RecordStore::resultsFetched, this, &RecordsStoreCommand::printExport);
  session.store->fetchResults();
}

void RecordsStoreCommand::printStatus() {
  const RecordTable& table = session.records.table();
  QJsonObject counts;
  // The store numbers records from 1 and the table's rows from 0, hence number - 1 for the
  // instance.
  for (int number = 1; number <= table.size(); ++number) {
    const StoredRecord r = session.store->record(number);
    const QString instance = table.field(number - 1, production::Instance);
    out.line(QStringLiteral("record %1 (%2): ").arg(number).arg(instance) + stateLine(r));
    QJsonObject facts{{QStringLiteral("record"), number},
                      {QStringLiteral("instance"), instance},
                      {QStringLiteral("state"), stateName(r)}};
    // Free records carry no bench or time.
    if (r.status != StoredRecord::Status::Free) {
      facts.insert(QStringLiteral("bench"), r.bench);
      facts.insert(QStringLiteral("time"), timeText(r.sinceMs));
    }
    if (r.status == StoredRecord::Status::Programmed) {
      facts.insert(QStringLiteral("humanSerial"), r.humanSerial);
      facts.insert(QStringLiteral("relaySerial"), r.relaySerial);
      facts.insert(QStringLiteral("displaySerial"), r.displaySerial);
      facts.insert(QStringLiteral("reworks"), r.reworks);
    }
    // The unit is given when the record is bound, or while a run in progress is writing it.
    if (r.bound() || (r.status == StoredRecord::Status::InProgress && r.writing))
      facts.insert(QStringLiteral("unit"), QJsonObject{{QStringLiteral("relaySerial"), r.unit.relay},
                                                       {QStringLiteral("displaySerial"), r.unit.display}});
    if (r.status == StoredRecord::Status::PartlyWritten)
      facts.insert(QStringLiteral("stoppedAt"), r.stoppedAt);
    if (r.sameIdentityNumber != 0)
      facts.insert(QStringLiteral("sameIdentity"), QJsonObject{{QStringLiteral("file"), r.sameIdentityFile},
                                                               {QStringLiteral("record"), r.sameIdentityNumber}});
    if (!r.lastFailure.isEmpty())
      facts.insert(QStringLiteral("lastFailure"), r.lastFailure);
    if (!r.resolution.isEmpty())
      facts.insert(QStringLiteral("resolution"), QJsonObject{{QStringLiteral("state"), r.resolution},
                                                             {QStringLiteral("bench"), r.resolvedBy},
                                                             {QStringLiteral("time"), timeText(r.resolvedMs)},
                                                             {QStringLiteral("reason"), r.resolveReason}});
    if (r.conflicts > 0)
      facts.insert(QStringLiteral("conflicts"), r.conflicts);
    out.event(QStringLiteral("record"), facts);
    const QString state = stateName(r);
    // counts tallies records per state token, e.g. {"programmed": 3, "free": 7}.
    counts.insert(state, counts.value(state).toInt() + 1);
  }
  // The message is the store's health caption; the figures carry the record count, the per-state
  // counts and the batch.
  finish(ExitCode::Done, storeHealthCaption(session.store->health()),
         {{QStringLiteral("records"), int(table.size())}, {QStringLiteral("states"), counts},
          {QStringLiteral("batch"), session.store->batch()}});
}

void RecordsStoreCommand::printExport(const QList<TraceRow>& rows, const QString& problem) {
  // A fetch problem ends as unreachable before any line is printed.
  if (!problem.isEmpty()) {
    finish(ExitCode::StoreUnreachable, QStringLiteral("The record store cannot be reached: ") + problem);
    return;
  }
  // The table goes to standard output: CSV, or with --json one "record" object a line and no CSV.
  const QStringList names{QStringLiteral("record"),        QStringLiteral("instance"),      QStringLiteral("relaySerial"),
                          QStringLiteral("displaySerial"), QStringLiteral("humanSerial"),   QStringLiteral("relayVersion"),
                          QStringLiteral("displayVersion"), QStringLiteral("bench"),        QStringLiteral("time"),
                          QStringLiteral("result"),        QStringLiteral("note")};
  // The CSV header comes first; names gives field i its JSON key, so it needs one name for each
  // column trace_export::rows yields.
  out.dataLine(trace_export::header().join(QLatin1Char(',')));
  const RecordTable& records = session.records.table();
  // Instances come from the loaded file by record number, and times are rendered in the
  // invocation's time zone.
  const QList<QStringList> table = trace_export::rows(rows, int(records.size()), invocation.timeZone, [&](int number) {
    return records.field(number - 1, production::Instance);
  });
  for (const QStringList& fields : table) {
    QStringList quoted;
    QJsonObject facts;
    for (qsizetype i = 0; i < fields.size(); ++i) {
      quoted.append(trace_export::csvField(fields[i]));
      // The record number becomes a JSON number, empty fields are left out, and the NotRun marker
      // becomes "not_run".
      if (i == 0)
        facts.insert(names[i], fields[i].toInt());
      else if (!fields[i].isEmpty())
        facts.insert(names[i], fields[i] == trace_export::NotRun ? QStringLiteral("not_run") : fields[i]);
    }
    // Each row goes out both as a CSV data line and as a "record" event.
    out.dataLine(quoted.join(QLatin1Char(',')));
    out.event(QStringLiteral("record"), facts);
  }
  finish(ExitCode::Done, {}, {{QStringLiteral("results"), int(rows.size())}, {QStringLiteral("batch"), session.store->batch()}});
}

void RecordsStoreCommand::setTarget() {
  const BatchTarget target{invocation.perHour, invocation.dueMs, {}, 0};
  const QDateTime due = QDateTime::fromMSecsSinceEpoch(target.dueMs, invocation.timeZone);
  // A perHour above zero is described as a rate; otherwise the due time, taken in the invocation's
  // zone, is shown as ISO text with its UTC offset.
  const QString said = target.perHour > 0 ? QStringLiteral("%1 units an hour").arg(target.perHour)
                                          : QStringLiteral("finished by ") +
                                                due.toOffsetFromUtc(due.offsetFromUtc()).toString(Qt::ISODate);
  // The store answers through targetSet; an empty problem means the target was set.
  connect(session.store.get(), &RecordStore::targetSet, this, [this, said](const QString& problem) {
    if (!problem.isEmpty()) {
      finish(ExitCode::StoreUnreachable, QStringLiteral("The target was not set: ") + problem);
      return;
    }
    finish(ExitCode::Done, QStringLiteral("The batch's target: ") + said + QStringLiteral("."),
           {{QStringLiteral("batch"), session.store->batch()}});
  });
  session.store->setTarget(target);
}

void RecordsStoreCommand::resolve() {
  // resolve needs the invocation to carry a record number; one above the file's count is refused
  // before anything reaches the store.
  const int number = *invocation.recordNumber;
  const RecordTable& table = session.records.table();
  if (number > table.size()) {
    finish(ExitCode::BadInput, QStringLiteral("There is no record %1: the file holds %2.").arg(number).arg(table.size()));
    return;
  }
  // The store answers through resolved; the figures name the state asked for even when resolving
  // fails.
  connect(session.store.get(), &RecordStore::resolved, this, [this, number](const Resolution&, const QString& problem) {
    const QJsonObject figures{{QStringLiteral("record"), number},
                              {QStringLiteral("state"), invocation.programmed ? QStringLiteral("programmed") : QStringLiteral("free")}};
    if (!problem.isEmpty()) {
      finish(ExitCode::Failed, QStringLiteral("Record %1 was not resolved: ").arg(number) + problem, figures);
      return;
    }
    finish(ExitCode::Done,
           QStringLiteral("Record %1 (%2) is marked %3.")
               .arg(number)
               .arg(session.records.table().field(number - 1, production::Instance),
                    invocation.programmed ? QStringLiteral("programmed") : QStringLiteral("free")),
           figures);
  });
  // The resolution carries the batch, the number, programmed or free, this bench's name as the one
  // resolving, and the trimmed reason.
  session.store->resolve({session.store->batch(), number, invocation.programmed, session.store->setup().options.bench,
                          invocation.reason.trimmed()});
}

}  // namespace strovane::cli

#include "moc_records_store_commands.cpp"
