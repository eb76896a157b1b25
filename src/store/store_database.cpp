#include "store/store_database.h"

#include "store/record_state_sql.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcStore, "strovane.store", QtInfoMsg)

namespace strovane {

namespace {
QAtomicInt connectionCount;


// An empty text, never NULL, for the columns that are NOT NULL.
QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }
const QString Programmed = QStringLiteral("programmed");
const QString Writing = QStringLiteral("writing");

QString resultName(const RunRecord& record) {
  if (record.result == RunRecord::Result::Failed)
    return QStringLiteral("failed");
  return record.rework ? QStringLiteral("rework") : QStringLiteral("programmed");
}

// The columns a StoredRecord is read from, in this order; RecordColumns of them.
QString recordColumns(const QString& now) {
  return QStringLiteral("number, status, holder, claimed_ms, lease_until_ms, programmed_by, programmed_ms, relay_serial, "
                        "display_serial, human_serial, relay_version, display_version, reworks, last_failure, "
                        "failure_bench, failure_ms, ") +
         record_state_sql::expression(now) +
         QStringLiteral(", stage, writing_ms, resolution, resolved_by, resolved_ms, resolve_reason, conflicts");
}
constexpr int RecordColumns = 24;

StoredRecord recordFrom(const QSqlQuery& q) {
  StoredRecord r;
  r.number = q.value(0).toInt();
  const QString state = q.value(16).toString();
  if (state == record_state_sql::InProgress) {
    r.status = StoredRecord::Status::InProgress;
    r.bench = q.value(2).toString();
    r.sinceMs = q.value(3).toLongLong();
    r.leaseUntilMs = q.value(4).toLongLong();
    r.writing = q.value(17).toString() == Writing;
  } else if (state == record_state_sql::Unknown) {
    // Its bench was writing the unit and has not been heard from since: whether the unit holds the record, only a
    // look at the unit can tell.
    r.status = StoredRecord::Status::Unknown;
    r.bench = q.value(2).toString();
    r.sinceMs = q.value(18).toLongLong();
  } else if (state == record_state_sql::Programmed) {
    r.status = StoredRecord::Status::Programmed;
    r.bench = q.value(5).toString();
    r.sinceMs = q.value(6).toLongLong();
  }
  r.relaySerial = q.value(7).toString();
  r.displaySerial = q.value(8).toString();
  r.humanSerial = q.value(9).toString();
  r.relayVersion = q.value(10).toString();
  r.displayVersion = q.value(11).toString();
  r.reworks = q.value(12).toInt();
  r.lastFailure = q.value(13).toString();
  r.failureBench = q.value(14).toString();
  r.failureMs = q.value(15).toLongLong();
  r.resolution = q.value(19).toString();
  r.resolvedBy = q.value(20).toString();
  r.resolvedMs = q.value(21).toLongLong();
  r.resolveReason = q.value(22).toString();
  r.conflicts = q.value(23).toInt();
  return r;
}
}  // namespace

QString newClaimToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

StoreDatabase::StoreDatabase(StoreLocation location, StoreOptions options)
    : location_(std::move(location)),
      options_(std::move(options)),
      dialect_(location_.kind == StoreLocation::Kind::PostgreSQL ? SqlDialect::PostgreSQL : SqlDialect::SQLite),
      connectionName_(QStringLiteral("strovane-store-%1").arg(connectionCount.fetchAndAddRelaxed(1))) {}

StoreDatabase::~StoreDatabase() {
  close();
  QSqlDatabase::removeDatabase(connectionName_);
}

bool StoreDatabase::isOpen() const {
  return QSqlDatabase::contains(connectionName_) && QSqlDatabase::database(connectionName_, false).isOpen();
}

void StoreDatabase::close() {
  {
    const std::lock_guard lock(socketMutex_);
    socket_ = -1;
  }
  if (QSqlDatabase::contains(connectionName_))
    QSqlDatabase::database(connectionName_, false).close();
}

void StoreDatabase::watchSocket(const QSqlDatabase& db) {
  if (dialect_ != SqlDialect::PostgreSQL)
    return;
  // Qt's driver hands its libpq connection out as a PGconn*, whose type the compiler names by its struct, pg_conn.
  const QVariant handle = db.driver()->handle();
  if (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0) {
    qCWarning(lcStore) << "the PostgreSQL connection's socket is unknown: a call waiting on a silent server is not cut off"
                       << handle.typeName();
    return;
  }
  PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
  const std::lock_guard lock(socketMutex_);
  socket_ = connection ? PQsocket(connection) : -1;
}

void StoreDatabase::abort() {
  // Shutting the socket down (not closing it: the descriptor stays the connection's) wakes the call waiting on it,
  // which then fails as a connection the server closed.
  const std::lock_guard lock(socketMutex_);
  if (socket_ >= 0)
    ::shutdown(socket_, SHUT_RDWR);
}

std::optional<QString> StoreDatabase::open(int schemaTarget) {
  close();
  QSqlDatabase db = QSqlDatabase::contains(connectionName_)
                        ? QSqlDatabase::database(connectionName_, false)
                        : QSqlDatabase::addDatabase(dialect_ == SqlDialect::PostgreSQL ? QStringLiteral("QPSQL")
                                                                                      : QStringLiteral("QSQLITE"),
                                                    connectionName_);
  if (!db.isValid())
    return QStringLiteral("Qt's %1 driver is not installed").arg(dialect_ == SqlDialect::PostgreSQL ? QStringLiteral("PostgreSQL")
                                                                                                  : QStringLiteral("SQLite"));
  if (dialect_ == SqlDialect::SQLite) {
    const QFileInfo file(location_.sqlitePath);
    if (!QDir().mkpath(file.absolutePath()))
      return QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(file.absolutePath()));
    db.setDatabaseName(location_.sqlitePath);
    // Two programs on one file take turns rather than fail.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(StatementTimeout.count()));
  } else {
    db.setHostName(location_.host);
    db.setPort(location_.port);
    db.setDatabaseName(location_.database);
    db.setUserName(location_.user);
    // No password here: libpq takes it from ~/.pgpass or PGPASSFILE.
    // A server gone silent is found out by the kernel: keepalives on an idle connection, and a user time-out for
    // data sent and never acknowledged (a pulled cable). A server that acknowledges and never answers (stopped, or a
    // pooler whose server is gone) is cut off by abort(), which the caller's own time-out calls.
    db.setConnectOptions(
        (QStringList{QStringLiteral("connect_timeout=%1").arg(ConnectTimeout.count()), QStringLiteral("application_name=strovane"),
                     QStringLiteral("keepalives=1"), QStringLiteral("keepalives_idle=5"), QStringLiteral("keepalives_interval=2"),
                     QStringLiteral("keepalives_count=2"), QStringLiteral("tcp_user_timeout=%1").arg(StatementTimeout.count())} +
         location_.connectOptions)
            .join(QLatin1Char(';')));
  }
  if (!db.open())
    return db.lastError().text().trimmed();
  watchSocket(db);
  QSqlQuery setting(db);
  for (const QString& sql : sessionSettings(dialect_))
    if (const auto problem = exec(setting, sql))
      return problem;
  setting.finish();
  if (const auto problem = store_schema::migrate(db, dialect_, schemaTarget)) {
    db.close();
    return problem;
  }
  qCDebug(lcStore) << "store open:" << location_.name();
  return std::nullopt;
}

QStringList StoreDatabase::sessionSettings(SqlDialect dialect) {
  // SQLite: readers and a writer at once. PostgreSQL: its notices ("already exists, skipping") are no news to anyone;
  // no statement runs longer than the bound, nor waits for a lock longer than most of it; and a session that leaves
  // its transaction idle (its bench stopped or suspended between BEGIN and COMMIT) is ended by the server, which
  // frees the locks every other bench's claim waits for.
  if (dialect == SqlDialect::SQLite)
    return {QStringLiteral("PRAGMA journal_mode=WAL")};
  return {QStringLiteral("SET client_min_messages TO WARNING"),
          QStringLiteral("SET statement_timeout = %1").arg(StatementTimeout.count()),
          QStringLiteral("SET lock_timeout = %1").arg(LockTimeout.count()),
          QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(IdleInTransactionTimeout.count())};
}

std::optional<QString> StoreDatabase::exec(QSqlQuery& query, const QString& sql, const QVariantList& values) {
  // Statements without values run as they are: PostgreSQL prepares no transaction statements.
  if (values.isEmpty())
    return query.exec(sql) ? std::nullopt : std::optional<QString>(query.lastError().text().trimmed());
  if (!query.prepare(sql))
    return query.lastError().text().trimmed();
  for (const QVariant& value : values)
    query.addBindValue(value);
  if (!query.exec())
    return query.lastError().text().trimmed();
  return std::nullopt;
}

std::optional<QString> StoreDatabase::begin() {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  // SQLite: the write lock from the start, so that two programs on one file never both read and then both write.
  return exec(query, dialect_ == SqlDialect::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

std::optional<QString> StoreDatabase::commitOrRollBack() {
  QSqlQuery commit(QSqlDatabase::database(connectionName_, false));
  if (const auto uncommitted = exec(commit, QStringLiteral("COMMIT"))) {
    rollback();
    return uncommitted;
  }
  return std::nullopt;
}

void StoreDatabase::rollback() {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.exec(QStringLiteral("ROLLBACK"));
}

std::optional<qint64> StoreDatabase::beginChange(QString* problem) {
  // The change counter's row is the first lock every changing transaction takes: with one order of locks, claims,
  // results and resolutions of the same records never wait on each other in a circle.
  if (const auto failed = begin()) {
    *problem = *failed;
    return std::nullopt;
  }
  const std::optional<qint64> change = nextChange(problem);
  if (!change)
    rollback();
  return change;
}

std::optional<qint64> StoreDatabase::nextChange(QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed =
          exec(query, QStringLiteral("UPDATE change_counter SET value = value + 1 WHERE id = 1 RETURNING value"))) {
    *problem = *failed;
    return std::nullopt;
  }
  if (!query.next()) {
    *problem = QStringLiteral("the change counter is missing");
    return std::nullopt;
  }
  const qint64 change = query.value(0).toLongLong();
  query.finish();
  return change;
}

std::optional<QString> StoreDatabase::registerBatch(const QString& batch, const QString& fileName, int recordCount) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  return exec(query,
              QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, registered_by) VALUES "
                             "(?, ?, ?, ") +
                  now() + QStringLiteral(", ?) ON CONFLICT (sha256) DO NOTHING"),
              {batch, fileName, recordCount, options_.bench});
}

Claim StoreDatabase::claim(const QString& batch, const ClaimRequest& request) {
  Claim claim;
  claim.batch = batch;
  claim.number = request.number;
  claim.rework = request.rework;
  QString problem;
  const std::optional<qint64> change = beginChange(&problem);
  if (!change)
    return unreachable(claim, problem);
  const auto taken = tryClaim(batch, request, *change, claim);
  if (!taken)
    return claim;  // unreachable, rolled back
  if (*taken)
    return commitClaim(claim);
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(query, QStringLiteral("SELECT ") + recordColumns(now()) +
                                          QStringLiteral(" FROM records WHERE batch = ? AND number = ?"),
                               {batch, request.number}))
    return unreachable(claim, *failed);
  if (!query.next())
    return unreachable(claim, QStringLiteral("record %1 vanished from the store").arg(request.number));
  claim.record = recordFrom(query);
  query.finish();
  rollback();
  switch (claim.record.status) {
    case StoredRecord::Status::Programmed:
      claim.outcome = Claim::Outcome::Programmed;
      break;
    case StoredRecord::Status::Unknown:
      claim.outcome = Claim::Outcome::Unknown;
      break;
    case StoredRecord::Status::Free:
    case StoredRecord::Status::InProgress:
      claim.outcome = Claim::Outcome::HeldElsewhere;
      break;
  }
  return claim;
}

Claim StoreDatabase::claimNext(const QString& batch, const NextClaimRequest& request) {
  Claim claim;
  claim.batch = batch;
  claim.outcome = Claim::Outcome::NoneFree;
  QString problem;
  const std::optional<qint64> change = beginChange(&problem);
  if (!change)
    return unreachable(claim, problem);
  // The records that cannot be claimed now, read once; a choice another bench takes meanwhile is refused by its own
  // claim, and the next one is tried.
  QSet<int> taken;
  {
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.setForwardOnly(true);
    if (const auto failed = exec(query, QStringLiteral("SELECT ") + recordColumns(now()) +
                                            QStringLiteral(" FROM records WHERE batch = ? AND status <> 'free'"),
                                 {batch}))
      return unreachable(claim, *failed);
    while (query.next())
      if (const StoredRecord r = recordFrom(query); r.status != StoredRecord::Status::Free)
        taken.insert(r.number);
  }
  for (const ClaimRequest& choice : request.choices) {
    if (taken.contains(choice.number))
      continue;
    claim.number = choice.number;
    const auto got = tryClaim(batch, choice, *change, claim);
    if (!got)
      return claim;
    if (*got)
      return commitClaim(claim);
  }
  rollback();
  claim.number = 0;
  return claim;
}

std::optional<bool> StoreDatabase::tryClaim(const QString& batch, const ClaimRequest& request, qint64 change,
                                            Claim& claim) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto problem = exec(query,
                                QStringLiteral("INSERT INTO records (batch, number, instance, fields) VALUES (?, ?, ?, ?) "
                                               "ON CONFLICT (batch, number) DO NOTHING"),
                                {batch, request.number, notNull(request.instance), notNull(request.fields)})) {
    unreachable(claim, *problem);
    return std::nullopt;
  }
  const QString token = newClaimToken();
  // Free; or in progress on a bench whose lease has run out before it began writing the unit (unless it was
  // programmed before: that takes a rework); or programmed and the operator confirmed a rework. Never one whose
  // writing began: that bench's unit may hold it.
  if (const auto failed = exec(
          query,
          QStringLiteral("UPDATE records SET status = 'in_progress', stage = '', writing_ms = NULL, claim_token = ?, "
                         "holder = ?, claimed_ms = ") +
              now() + QStringLiteral(", lease_until_ms = ") + now() +
              QStringLiteral(" + ?, change = ? WHERE batch = ? AND number = ? AND (status = 'free' OR (status = "
                             "'in_progress' AND stage <> 'writing' AND lease_until_ms < ") +
              now() + QStringLiteral(" AND (programmed_ms IS NULL OR ? = 1)) OR (status = 'programmed' AND ? = 1)) "
                                     "RETURNING claimed_ms"),
          {token, options_.bench, qint64(options_.lease.count()), change, batch, request.number, int(request.rework),
           int(request.rework)})) {
    unreachable(claim, *failed);
    return std::nullopt;
  }
  if (!query.next())
    return false;
  claim.token = token;
  claim.number = request.number;
  claim.rework = request.rework;
  claim.serverMs = query.value(0).toLongLong();
  query.finish();
  return true;
}

Claim StoreDatabase::commitClaim(Claim& claim) {
  QSqlQuery commit(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(commit, QStringLiteral("COMMIT"))) {
    claim.token.clear();
    return unreachable(claim, *failed);
  }
  claim.outcome = Claim::Outcome::Claimed;
  qCDebug(lcStore) << "claimed record" << claim.number << "of" << claim.batch.left(12);
  return claim;
}

Claim StoreDatabase::unreachable(Claim& claim, const QString& problem) {
  rollback();
  claim.outcome = Claim::Outcome::Unreachable;
  claim.problem = problem;
  return claim;
}

ClaimCheck StoreDatabase::checkClaim(const QString& sql, const QVariantList& values, QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(query, sql, values)) {
    if (problem)
      *problem = *failed;
    return ClaimCheck::Unreachable;
  }
  return query.next() ? ClaimCheck::Held : ClaimCheck::Lost;
}

ClaimCheck StoreDatabase::renew(const QString& token, QString* problem) {
  // Only a live claim is renewed: one whose lease ran out may be another bench's by now. A claim whose writing began
  // is the exception: no bench may take that record, and its bench is back.
  return checkClaim(QStringLiteral("UPDATE records SET lease_until_ms = ") + now() +
                        QStringLiteral(" + ? WHERE claim_token = ? AND status = 'in_progress' AND (lease_until_ms >= ") +
                        now() + QStringLiteral(" OR stage = 'writing') RETURNING number"),
                    {qint64(options_.lease.count()), token}, problem);
}

ClaimCheck StoreDatabase::confirmWriting(const QString& token, QString* problem) {
  // One statement: the claim is still this run's and live, and from now on it never returns to free by itself.
  return checkClaim(QStringLiteral("UPDATE records SET stage = 'writing', writing_ms = ") + now() +
                        QStringLiteral(", lease_until_ms = ") + now() +
                        QStringLiteral(" + ? WHERE claim_token = ? AND status = 'in_progress' AND lease_until_ms >= ") +
                        now() + QStringLiteral(" RETURNING number"),
                    {qint64(options_.lease.count()), token}, problem);
}

std::optional<QString> StoreDatabase::write(const RunRecord& record, bool* keptAsConflict) {
  QString unbegun;
  const std::optional<qint64> change = beginChange(&unbegun);
  if (!change)
    return unbegun;
  auto fail = [&](const QString& problem) -> std::optional<QString> {
    rollback();
    return problem;
  };
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  QSqlQuery query(db);
  // Whether this result's claim is still the record's: only then does it change the record.
  if (const auto problem = exec(query,
                                QStringLiteral("SELECT claim_token FROM records WHERE batch = ? AND number = ?") +
                                    (dialect_ == SqlDialect::PostgreSQL ? QStringLiteral(" FOR UPDATE") : QString()),
                                {record.batch, record.number}))
    return fail(*problem);
  const bool current = query.next() && query.value(0).toString() == record.token;
  query.finish();
  // A unit programmed under a claim that is no longer the record's may hold it beside another: a conflict. A stale
  // claim's failure or release is kept (a failure) or dropped, and changes nothing.
  const bool conflict = !current && record.result == RunRecord::Result::Programmed;
  if (keptAsConflict)
    *keptAsConflict = conflict;
  if (record.result != RunRecord::Result::Released) {
    if (const auto problem = exec(
            query,
            QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                           "relay_serial, display_serial, human_serial, relay_version, display_version, text, log_line, "
                           "conflict, step) VALUES (?, ?, ?, ?, ?, ?, ?, ") +
                now() + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (token) DO NOTHING"),
            {record.token, record.batch, record.number, record.bench, resultName(record), int(record.rework),
             record.finishedMs, record.relaySerial, record.displaySerial, record.humanSerial, record.relayVersion,
             record.displayVersion, record.text, record.logLine, int(conflict),
             record.step.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(record.step)}))
      return fail(*problem);
    if (query.numRowsAffected() == 0) {  // written before: nothing more to do
      rollback();
      return std::nullopt;
    }
    // The record's first run that was not a rework, and whether such a run programmed it, whatever became of the
    // claim: the line's yields count these. A result from a journal may come after a later one; at the same
    // moment, a programmed run counts first.
    if (!record.rework) {
      const int programmed = record.result == RunRecord::Result::Programmed ? 1 : 0;
      if (const auto problem = exec(
              query,
              QStringLiteral("UPDATE records SET first_run = CASE WHEN first_run_ms IS NULL OR ? < first_run_ms OR (? = "
                             "first_run_ms AND ? = 1) THEN ? ELSE first_run END, first_run_ms = CASE WHEN first_run_ms "
                             "IS NULL OR ? < first_run_ms THEN ? ELSE first_run_ms END, run_programmed = CASE WHEN ? = 1 "
                             "THEN 1 ELSE run_programmed END WHERE batch = ? AND number = ?"),
              {record.finishedMs, record.finishedMs, programmed, resultName(record), record.finishedMs,
               record.finishedMs, programmed, record.batch, record.number}))
        return fail(*problem);
    }
  }
  if (!current && !conflict) {
    return commitOrRollBack();
  }
  std::optional<QString> failed;
  if (conflict) {
    // Another claim (or a person's resolution) has the record now: it is not overwritten. The result is kept beside
    // it, counted on the record, so that both units can be found.
    failed = exec(query, QStringLiteral("UPDATE records SET conflicts = conflicts + 1, change = ? WHERE batch = ? AND number = ?"),
                  {*change, record.batch, record.number});
  } else {
    switch (record.result) {
      case RunRecord::Result::Programmed:
        failed = exec(query,
                      QStringLiteral("UPDATE records SET status = 'programmed', stage = '', claim_token = NULL, holder = "
                                     "NULL, lease_until_ms = NULL, programmed_by = ?, programmed_ms = ?, relay_serial = ?, "
                                     "display_serial = ?, human_serial = ?, relay_version = ?, display_version = ?, "
                                     "log_line = ?, reworks = reworks + ?, change = ? WHERE batch = ? AND number = ?"),
                      {record.bench, record.finishedMs, record.relaySerial, record.displaySerial, record.humanSerial,
                       record.relayVersion, record.displayVersion, record.logLine, int(record.rework), *change,
                       record.batch, record.number});
        break;
      case RunRecord::Result::Failed:
        failed = exec(query,
                      QStringLiteral("UPDATE records SET status = CASE WHEN programmed_ms IS NULL THEN 'free' ELSE "
                                     "'programmed' END, stage = '', claim_token = NULL, holder = NULL, lease_until_ms = "
                                     "NULL, last_failure = ?, failure_bench = ?, failure_ms = ?, change = ? WHERE batch = "
                                     "? AND number = ?"),
                      {record.text, record.bench, record.finishedMs, *change, record.batch, record.number});
        break;
      case RunRecord::Result::Released:
        failed = exec(query,
                      QStringLiteral("UPDATE records SET status = CASE WHEN programmed_ms IS NULL THEN 'free' ELSE "
                                     "'programmed' END, stage = '', claim_token = NULL, holder = NULL, lease_until_ms = "
                                     "NULL, change = ? WHERE batch = ? AND number = ?"),
                      {*change, record.batch, record.number});
        break;
    }
  }
  if (failed)
    return fail(*failed);
  return commitOrRollBack();
}

std::optional<QString> StoreDatabase::resolve(const Resolution& resolution) {
  QString unbegun;
  const std::optional<qint64> change = beginChange(&unbegun);
  if (!change)
    return unbegun;
  auto fail = [&](const QString& problem) -> std::optional<QString> {
    rollback();
    return problem;
  };
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  QSqlQuery query(db);
  if (const auto problem = exec(query, QStringLiteral("SELECT ") + recordColumns(now()) +
                                           QStringLiteral(" FROM records WHERE batch = ? AND number = ?") +
                                           (dialect_ == SqlDialect::PostgreSQL ? QStringLiteral(" FOR UPDATE") : QString()),
                                {resolution.batch, resolution.number}))
    return fail(*problem);
  if (!query.next())
    return fail(QStringLiteral("record %1 is free: there is nothing to resolve").arg(resolution.number));
  const StoredRecord r = recordFrom(query);
  query.finish();
  if (r.status != StoredRecord::Status::Unknown)
    return fail(QStringLiteral("record %1 is %2, not unknown: only a record whose result never arrived is resolved")
                    .arg(resolution.number)
                    .arg(r.status == StoredRecord::Status::Programmed   ? QStringLiteral("programmed")
                         : r.status == StoredRecord::Status::InProgress ? QStringLiteral("in progress")
                                                                        : QStringLiteral("free")));
  const QString word = resolution.programmed ? Programmed : QStringLiteral("free");
  // Programmed: into the unit its bench was writing, at the time the writing began. Free: as if never programmed.
  if (const auto failed = exec(
          query,
          QStringLiteral("UPDATE records SET status = ?, stage = '', claim_token = NULL, lease_until_ms = NULL, "
                         "programmed_by = CASE WHEN ? = 1 THEN holder ELSE NULL END, programmed_ms = CASE WHEN ? = 1 THEN "
                         "writing_ms ELSE NULL END, holder = NULL, resolution = ?, resolved_by = ?, resolved_ms = ") +
              now() + QStringLiteral(", resolve_reason = ?, change = ? WHERE batch = ? AND number = ?"),
          {word, int(resolution.programmed), int(resolution.programmed), word, resolution.bench, resolution.reason,
           *change, resolution.batch, resolution.number}))
    return fail(*failed);
  // Kept with the results, so that the batch's export shows who decided what and why.
  if (const auto failed = exec(query,
                               QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, "
                                              "finished_ms, stored_ms, text) VALUES (?, ?, ?, ?, ?, 0, ") +
                                   now() + QStringLiteral(", ") + now() + QStringLiteral(", ?)"),
                               {newClaimToken(), resolution.batch, resolution.number, resolution.bench,
                                QString(QStringLiteral("resolved ") + word), resolution.reason}))
    return fail(*failed);
  return commitOrRollBack();
}

std::optional<StoreDatabase::Changes> StoreDatabase::changesSince(const QString& batch, qint64 seen, QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.setForwardOnly(true);
  // Each half reads an index of its own, so that a batch of many records costs no more than what changed in it.
  if (const auto failed = exec(query, QStringLiteral("SELECT ") + recordColumns(now()) +
                                          QStringLiteral(", change FROM records WHERE (batch = ? AND change > ?) OR "
                                                         "(batch = ? AND status = 'in_progress')"),
                               {batch, seen, batch})) {
    *problem = *failed;
    return std::nullopt;
  }
  Changes changes;
  changes.seen = seen;
  while (query.next()) {
    changes.records.append(recordFrom(query));
    changes.seen = qMax(changes.seen, query.value(RecordColumns).toLongLong());
  }
  return changes;
}

std::optional<int> StoreDatabase::heartbeat(QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(query,
                               QStringLiteral("INSERT INTO benches (name, last_seen_ms) VALUES (?, ") + now() +
                                   QStringLiteral(") ON CONFLICT (name) DO UPDATE SET last_seen_ms = excluded.last_seen_ms"),
                               {options_.bench})) {
    *problem = *failed;
    return std::nullopt;
  }
  if (const auto failed = exec(query,
                               QStringLiteral("SELECT COUNT(*) FROM benches WHERE last_seen_ms > ") + now() +
                                   QStringLiteral(" - ?"),
                               {qint64(BenchesWithin.count())})) {
    *problem = *failed;
    return std::nullopt;
  }
  if (!query.next()) {
    *problem = QStringLiteral("no count of benches");
    return std::nullopt;
  }
  return query.value(0).toInt();
}

std::optional<QList<TraceRow>> StoreDatabase::results(const QString& batch, QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.setForwardOnly(true);
  if (const auto failed = exec(query,
                               QStringLiteral("SELECT r.number, r.instance, s.result, s.bench, s.finished_ms, "
                                              "s.relay_serial, s.display_serial, s.human_serial, s.relay_version, "
                                              "s.display_version, s.text, s.conflict, s.step FROM results s JOIN records r ON r.batch = "
                                              "s.batch AND r.number = s.number WHERE s.batch = ? ORDER BY s.number, "
                                              "s.finished_ms, s.stored_ms"),
                               {batch})) {
    *problem = *failed;
    return std::nullopt;
  }
  QList<TraceRow> rows;
  while (query.next())
    rows.append({query.value(0).toInt(), query.value(1).toString(), query.value(2).toString(), query.value(3).toString(),
                 query.value(4).toLongLong(), query.value(5).toString(), query.value(6).toString(),
                 query.value(7).toString(), query.value(8).toString(), query.value(9).toString(),
                 query.value(10).toString(), query.value(11).toInt() != 0, query.value(12).toString()});
  return rows;
}

std::optional<LineReport> StoreDatabase::lineReport(qint64 dayStartMs, QString* problem) {
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  QSqlQuery clock(db);
  if (const auto failed = exec(clock, QStringLiteral("SELECT ") + now())) {
    *problem = *failed;
    return std::nullopt;
  }
  if (!clock.next()) {
    *problem = QStringLiteral("no time from the store");
    return std::nullopt;
  }
  const qint64 nowMs = clock.value(0).toLongLong();
  clock.finish();
  return readLineReport(db, nowMs, dayStartMs, problem);
}

}  // namespace strovane
