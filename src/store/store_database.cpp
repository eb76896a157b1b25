#include "store/store_database.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

Q_LOGGING_CATEGORY(lcStore, "strovane.store", QtInfoMsg)

namespace strovane {

namespace {
QAtomicInt connectionCount;


// An empty text, never NULL, for the columns that are NOT NULL.
QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }
const QString InProgress = QStringLiteral("in_progress");
const QString Programmed = QStringLiteral("programmed");

QString resultName(const RunRecord& record) {
  if (record.result == RunRecord::Result::Failed)
    return QStringLiteral("failed");
  return record.rework ? QStringLiteral("rework") : QStringLiteral("programmed");
}

// The columns a StoredRecord is read from, in this order.
QString recordColumns(const QString& now) {
  return QStringLiteral("number, status, holder, claimed_ms, lease_until_ms, programmed_by, programmed_ms, relay_serial, "
                        "display_serial, human_serial, relay_version, display_version, reworks, last_failure, "
                        "failure_bench, failure_ms, CASE WHEN lease_until_ms < ") +
         now + QStringLiteral(" THEN 1 ELSE 0 END");
}

StoredRecord recordFrom(const QSqlQuery& q) {
  StoredRecord r;
  r.number = q.value(0).toInt();
  const QString status = q.value(1).toString();
  const bool leaseOver = q.value(16).toInt() != 0;
  const bool wasProgrammed = !q.value(6).isNull();
  if (status == InProgress && !leaseOver) {
    r.status = StoredRecord::Status::InProgress;
    r.bench = q.value(2).toString();
    r.sinceMs = q.value(3).toLongLong();
    r.leaseUntilMs = q.value(4).toLongLong();
  } else if (status == Programmed || (status == InProgress && wasProgrammed)) {
    // A rework whose claim ran out leaves the record as it was: programmed.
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
  if (QSqlDatabase::contains(connectionName_))
    QSqlDatabase::database(connectionName_, false).close();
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
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
  } else {
    db.setHostName(location_.host);
    db.setPort(location_.port);
    db.setDatabaseName(location_.database);
    db.setUserName(location_.user);
    // No password here: libpq takes it from ~/.pgpass or PGPASSFILE.
    db.setConnectOptions((QStringList{QStringLiteral("connect_timeout=5"), QStringLiteral("application_name=strovane")} +
                          location_.connectOptions)
                             .join(QLatin1Char(';')));
  }
  if (!db.open())
    return db.lastError().text().trimmed();
  QSqlQuery setting(db);
  // SQLite: readers and a writer at once. PostgreSQL: its notices ("already exists, skipping") are no news to anyone.
  if (const auto problem = exec(setting, dialect_ == SqlDialect::SQLite ? QStringLiteral("PRAGMA journal_mode=WAL")
                                                                       : QStringLiteral("SET client_min_messages TO WARNING")))
    return problem;
  setting.finish();
  if (const auto problem = store_schema::migrate(db, dialect_, schemaTarget)) {
    db.close();
    return problem;
  }
  qCDebug(lcStore) << "store open:" << location_.name();
  return std::nullopt;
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

void StoreDatabase::rollback() {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.exec(QStringLiteral("ROLLBACK"));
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
  auto unreachable = [&](const QString& problem) {
    rollback();
    claim.outcome = Claim::Outcome::Unreachable;
    claim.problem = problem;
    return claim;
  };
  if (const auto problem = begin())
    return unreachable(*problem);
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  QSqlQuery query(db);
  if (const auto problem = exec(query,
                                QStringLiteral("INSERT INTO records (batch, number, instance, fields) VALUES (?, ?, ?, ?) "
                                               "ON CONFLICT (batch, number) DO NOTHING"),
                                {batch, request.number, notNull(request.instance), notNull(request.fields)}))
    return unreachable(*problem);
  QString problem;
  const std::optional<qint64> change = nextChange(&problem);
  if (!change)
    return unreachable(problem);
  const QString token = newClaimToken();
  // Free, or in progress on a bench whose lease has run out (unless it was programmed before: that takes a rework),
  // or programmed and the operator confirmed a rework.
  if (const auto failed = exec(
          query,
          QStringLiteral("UPDATE records SET status = 'in_progress', claim_token = ?, holder = ?, claimed_ms = ") + now() +
              QStringLiteral(", lease_until_ms = ") + now() +
              QStringLiteral(" + ?, change = ? WHERE batch = ? AND number = ? AND (status = 'free' OR (status = "
                             "'in_progress' AND lease_until_ms < ") +
              now() + QStringLiteral(" AND (programmed_ms IS NULL OR ? = 1)) OR (status = 'programmed' AND ? = 1)) "
                                     "RETURNING number"),
          {token, options_.bench, qint64(options_.lease.count()), *change, batch, request.number, int(request.rework),
           int(request.rework)}))
    return unreachable(*failed);
  const bool claimed = query.next();
  query.finish();
  if (claimed) {
    QSqlQuery commit(db);
    if (const auto failed = exec(commit, QStringLiteral("COMMIT")))
      return unreachable(*failed);
    claim.outcome = Claim::Outcome::Claimed;
    claim.token = token;
    qCDebug(lcStore) << "claimed record" << request.number << "of" << batch.left(12);
    return claim;
  }
  if (const auto failed = exec(query, QStringLiteral("SELECT ") + recordColumns(now()) +
                                          QStringLiteral(" FROM records WHERE batch = ? AND number = ?"),
                               {batch, request.number}))
    return unreachable(*failed);
  if (!query.next())
    return unreachable(QStringLiteral("record %1 vanished from the store").arg(request.number));
  claim.record = recordFrom(query);
  query.finish();
  rollback();
  claim.outcome = claim.record.status == StoredRecord::Status::Programmed ? Claim::Outcome::Programmed
                                                                          : Claim::Outcome::HeldElsewhere;
  return claim;
}

std::optional<QString> StoreDatabase::renew(const QString& token) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  return exec(query,
              QStringLiteral("UPDATE records SET lease_until_ms = ") + now() +
                  QStringLiteral(" + ? WHERE claim_token = ? AND status = 'in_progress'"),
              {qint64(options_.lease.count()), token});
}

std::optional<QString> StoreDatabase::write(const RunRecord& record) {
  if (const auto problem = begin())
    return problem;
  auto fail = [&](const QString& problem) -> std::optional<QString> {
    rollback();
    return problem;
  };
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  QSqlQuery query(db);
  if (record.result != RunRecord::Result::Released) {
    if (const auto problem = exec(
            query,
            QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                           "relay_serial, display_serial, human_serial, relay_version, display_version, text, log_line) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ") +
                now() + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (token) DO NOTHING"),
            {record.token, record.batch, record.number, record.bench, resultName(record), int(record.rework),
             record.finishedMs, record.relaySerial, record.displaySerial, record.humanSerial, record.relayVersion,
             record.displayVersion, record.text, record.logLine}))
      return fail(*problem);
    if (query.numRowsAffected() == 0) {  // written before: nothing more to do
      rollback();
      return std::nullopt;
    }
  }
  QString problem;
  const std::optional<qint64> change = nextChange(&problem);
  if (!change)
    return fail(problem);
  std::optional<QString> failed;
  switch (record.result) {
    case RunRecord::Result::Programmed:
      // Programmed by this claim; or, should its lease have run out meanwhile and another bench hold the record now,
      // programmed all the same (the unit holds it), the other bench's result kept beside this one.
      failed = exec(query,
                    QStringLiteral("UPDATE records SET status = 'programmed', claim_token = NULL, holder = NULL, "
                                   "lease_until_ms = NULL, programmed_by = ?, programmed_ms = ?, relay_serial = ?, "
                                   "display_serial = ?, human_serial = ?, relay_version = ?, display_version = ?, "
                                   "log_line = ?, reworks = reworks + ?, change = ? WHERE batch = ? AND number = ? "
                                   "AND (claim_token = ? OR status <> 'programmed')"),
                    {record.bench, record.finishedMs, record.relaySerial, record.displaySerial, record.humanSerial,
                     record.relayVersion, record.displayVersion, record.logLine, int(record.rework), *change,
                     record.batch, record.number, record.token});
      break;
    case RunRecord::Result::Failed:
      failed = exec(query,
                    QStringLiteral("UPDATE records SET status = CASE WHEN programmed_ms IS NULL THEN 'free' ELSE "
                                   "'programmed' END, claim_token = NULL, holder = NULL, lease_until_ms = NULL, "
                                   "last_failure = ?, failure_bench = ?, failure_ms = ?, change = ? WHERE batch = ? AND "
                                   "number = ? AND claim_token = ?"),
                    {record.text, record.bench, record.finishedMs, *change, record.batch, record.number, record.token});
      break;
    case RunRecord::Result::Released:
      failed = exec(query,
                    QStringLiteral("UPDATE records SET status = CASE WHEN programmed_ms IS NULL THEN 'free' ELSE "
                                   "'programmed' END, claim_token = NULL, holder = NULL, lease_until_ms = NULL, change = ? "
                                   "WHERE batch = ? AND number = ? AND claim_token = ?"),
                    {*change, record.batch, record.number, record.token});
      break;
  }
  if (failed)
    return fail(*failed);
  QSqlQuery commit(db);
  if (const auto uncommitted = exec(commit, QStringLiteral("COMMIT")))
    return fail(*uncommitted);
  return std::nullopt;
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
    changes.seen = qMax(changes.seen, query.value(17).toLongLong());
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
                                              "s.display_version, s.text FROM results s JOIN records r ON r.batch = "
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
                 query.value(10).toString()});
  return rows;
}

}  // namespace strovane
