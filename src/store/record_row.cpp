/*
 * Maps a stored record row to the StoredRecord and RecordRow types, and decides which unit a
 * record is bound to. columns() builds the select list from Names, whose order must match the
 * Column enum, because from() reads each value by its Column offset. The state column has no name
 * of its own: it is the SQL expression from record_state_sql, and from() branches on its text. For
 * a record in progress, from() reads the same row a second time as the state beneath the claim,
 * giving the row's base. boundUnit() and mayWrite() then work on a StoredRecord alone.
 */
#include "store/record_row.h"

#include "store/record_state_sql.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace strovane::record_row {

namespace {
// One entry per Column, in the same order. The empty entry sits at the State position and is
// replaced by the state expression in columns().
const QStringList Names = {
    QStringLiteral("number"),         QStringLiteral("status"),          QStringLiteral("holder"),
    QStringLiteral("claimed_ms"),     QStringLiteral("lease_until_ms"),  QStringLiteral("programmed_by"),
    QStringLiteral("programmed_ms"),  QStringLiteral("relay_serial"),    QStringLiteral("display_serial"),
    QStringLiteral("human_serial"),   QStringLiteral("relay_version"),   QStringLiteral("display_version"),
    QStringLiteral("reworks"),        QStringLiteral("last_failure"),    QStringLiteral("failure_bench"),
    QStringLiteral("failure_ms"),     QString(),  // the state, by the store's rule
    QStringLiteral("stage"),          QStringLiteral("writing_ms"),      QStringLiteral("resolution"),
    QStringLiteral("resolved_by"),    QStringLiteral("resolved_ms"),     QStringLiteral("resolve_reason"),
    QStringLiteral("conflicts"),      QStringLiteral("unit_relay"),      QStringLiteral("unit_display"),
    QStringLiteral("unit_bench"),     QStringLiteral("unit_ms"),         QStringLiteral("stopped_step"),
    QStringLiteral("prior_relay"),    QStringLiteral("prior_bench"),     QStringLiteral("base_status"),
    QStringLiteral("claim_token")};
enum Column {
  Number, Status, Holder, ClaimedMs, LeaseUntilMs, ProgrammedBy, ProgrammedMs, RelaySerial, DisplaySerial, HumanSerial,
  RelayVersion, DisplayVersion, Reworks, LastFailure, FailureBench, FailureMs, State, Stage, WritingMs, Resolution,
  ResolvedBy, ResolvedMs, ResolveReason, Conflicts, UnitRelay, UnitDisplay, UnitBench, UnitMs, StoppedStep, PriorRelay,
  PriorBench, BaseStatus, ClaimToken
};
const QString Writing = QStringLiteral("writing");
}  // namespace

QString columns(const QString& now, const QString& table) {
  Q_ASSERT(Names.size() == Columns);
  // With a table name, every plain column is qualified, such as "r.status", so the list can be
  // used in a query that joins tables with the same column names.
  const QString prefix = table.isEmpty() ? QString() : table + QLatin1Char('.');
  QStringList named;
  for (const QString& name : Names)
    named.append(name.isEmpty() ? record_state_sql::expression(now, table) : prefix + name);
  return named.join(QStringLiteral(", "));
}

namespace {
// The record as it stands in `state`, from the row's columns.
StoredRecord recordAs(const QSqlQuery& q, int at, const QString& state) {
  // Values are read at an offset of `at`, so the record's columns may follow other columns in the
  // same select.
  const auto v = [&](Column c) { return q.value(at + c); };
  StoredRecord r;
  r.number = v(Number).toInt();
  // The serials the unit itself reported hearing. Which state uses them depends on the branch
  // below.
  const UnitSerials written{v(UnitRelay).toString(), v(UnitDisplay).toString()};
  // A claimed record belongs to its holder from its claim time. It is bound to a unit only once
  // its stage is "writing".
  if (state == record_state_sql::InProgress) {
    r.status = StoredRecord::Status::InProgress;
    r.bench = v(Holder).toString();
    r.sinceMs = v(ClaimedMs).toLongLong();
    r.leaseUntilMs = v(LeaseUntilMs).toLongLong();
    r.writing = v(Stage).toString() == Writing;
    if (r.writing)
      r.unit = written;
  } else if (state == record_state_sql::Unknown || state == record_state_sql::PartlyWritten) {
    // Its unit heard the record's identity, and the store does not know that it holds all of it.
    r.status = state == record_state_sql::Unknown ? StoredRecord::Status::Unknown : StoredRecord::Status::PartlyWritten;
    r.unit = written;
    // The unit's own bench and time win when recorded. Otherwise the claim's holder and the time
    // writing started stand in.
    r.bench = v(UnitBench).isNull() ? v(Holder).toString() : v(UnitBench).toString();
    r.sinceMs = v(UnitMs).isNull() ? v(WritingMs).toLongLong() : v(UnitMs).toLongLong();
    if (r.status == StoredRecord::Status::PartlyWritten)
      r.stoppedAt = v(StoppedStep).toString();
  } else if (state == record_state_sql::Programmed) {
    r.status = StoredRecord::Status::Programmed;
    r.bench = v(ProgrammedBy).toString();
    r.sinceMs = v(ProgrammedMs).toLongLong();
    // A programmed record's unit is its confirmed serials. When no relay serial was confirmed, the
    // serials the unit reported are used instead.
    r.unit = v(RelaySerial).toString().isEmpty() ? written
                                                 : UnitSerials{v(RelaySerial).toString(), v(DisplaySerial).toString()};
  }
  // These fields are copied whatever the state, so the base read keeps the failure, rework and
  // resolution details too.
  r.relaySerial = v(RelaySerial).toString();
  r.displaySerial = v(DisplaySerial).toString();
  r.humanSerial = v(HumanSerial).toString();
  r.relayVersion = v(RelayVersion).toString();
  r.displayVersion = v(DisplayVersion).toString();
  r.reworks = v(Reworks).toInt();
  r.lastFailure = v(LastFailure).toString();
  r.failureBench = v(FailureBench).toString();
  r.failureMs = v(FailureMs).toLongLong();
  r.resolution = v(Resolution).toString();
  r.resolvedBy = v(ResolvedBy).toString();
  r.resolvedMs = v(ResolvedMs).toLongLong();
  r.resolveReason = v(ResolveReason).toString();
  r.conflicts = v(Conflicts).toInt();
  r.priorUnit = v(PriorRelay).toString();
  r.priorBench = v(PriorBench).toString();
  return r;
}
}  // namespace

// The record is read in the state the SQL expression gives it. For any state but InProgress, the
// base is the record itself. For InProgress, the base is the state the claim sits on: base_status
// when set, else Programmed if programmed_ms is set, else Free.
RecordRow from(const QSqlQuery& q, int at) {
  RecordRow row;
  row.record = recordAs(q, at, q.value(at + State).toString());
  row.token = q.value(at + ClaimToken).toString();
  if (row.record.status != StoredRecord::Status::InProgress) {
    row.base = row.record;
  } else {
    QString base = q.value(at + BaseStatus).toString();
    if (base.isEmpty())
      base = q.value(at + ProgrammedMs).isNull() ? record_state_sql::Free : record_state_sql::Programmed;
    // For Free, none of the state branches in recordAs runs, so only the fields shared by every
    // state are filled in.
    row.base = recordAs(q, at, base);
  }
  return row;
}

// Gives the unit a record is tied to. Partly written, unknown and programmed records are always
// tied to one. A claim is tied only while it is writing, and a free record never is.
std::optional<UnitSerials> boundUnit(const StoredRecord& r) {
  switch (r.status) {
    case StoredRecord::Status::PartlyWritten:
    case StoredRecord::Status::Unknown:
    case StoredRecord::Status::Programmed:
      return r.unit;
    case StoredRecord::Status::InProgress:
      return r.writing ? std::optional<UnitSerials>(r.unit) : std::nullopt;
    case StoredRecord::Status::Free:
      break;
  }
  return std::nullopt;
}

// An unbound record may go to any unit. A bound record with empty serials may be written only when
// it is Programmed. Any other bound record may go only to the unit sameUnit() matches.
bool mayWrite(const StoredRecord& record, const UnitSerials& unit) {
  const std::optional<UnitSerials> bound = boundUnit(record);
  if (!bound)
    return true;
  if (bound->isEmpty())
    return record.status == StoredRecord::Status::Programmed;
  return bound->sameUnit(unit);
}

}  // namespace strovane::record_row
