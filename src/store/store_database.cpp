#include "store/store_database.h"

#include "store/record_state_sql.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSet>
#include <QSqlDriver>
#include <QUuid>
#include <QVariant>

#include <algorithm>

#include <libpq-fe.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcStore, "strovane.store", QtInfoMsg)

namespace strovane {

namespace {
QAtomicInt connectionCount;


// An empty text, never NULL, for the columns that are NOT NULL.
QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }
const QString Programmed = QStringLiteral("programmed");

QString resultName(const RunRecord& record) {
  if (record.result == RunRecord::Result::Failed)
    return QStringLiteral("failed");
  return record.rework ? QStringLiteral("rework") : QStringLiteral("programmed");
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
    if (options_.readOnly && !file.exists())
      return QStringLiteral("there is no record store at %1 yet: a bench makes it when it first opens a record file")
          .arg(QDir::toNativeSeparators(file.absoluteFilePath()));
    if (!options_.readOnly && !QDir().mkpath(file.absolutePath()))
      return QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(file.absolutePath()));
    db.setDatabaseName(location_.sqlitePath);
    // Two programs on one file take turns rather than fail.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(StatementTimeout.count()) +
                         (options_.readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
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
  for (const QString& sql : sessionSettings(dialect_, options_.readOnly))
    if (const auto problem = exec(setting, sql))
      return problem;
  setting.finish();
  if (const auto problem = options_.readOnly ? store_schema::checkVersion(db)
                                             : store_schema::migrate(db, dialect_, schemaTarget)) {
    db.close();
    return problem;
  }
  qCDebug(lcStore) << "store open:" << location_.name();
  return std::nullopt;
}

QStringList StoreDatabase::sessionSettings(SqlDialect dialect, bool readOnly) {
  // SQLite: readers and a writer at once. PostgreSQL: its notices ("already exists, skipping") are no news to anyone;
  // no statement runs longer than the bound, nor waits for a lock longer than most of it; and a session that leaves
  // its transaction idle (its bench stopped or suspended between BEGIN and COMMIT) is ended by the server, which
  // frees the locks every other bench's claim waits for.
  // A reader leaves the journal mode as the benches set it, and PostgreSQL refuses it any write.
  if (dialect == SqlDialect::SQLite)
    return readOnly ? QStringList() : QStringList{QStringLiteral("PRAGMA journal_mode=WAL")};
  QStringList settings{QStringLiteral("SET client_min_messages TO WARNING"),
                       QStringLiteral("SET statement_timeout = %1").arg(StatementTimeout.count()),
                       QStringLiteral("SET lock_timeout = %1").arg(LockTimeout.count()),
                       QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(IdleInTransactionTimeout.count())};
  if (readOnly)
    settings.append(QStringLiteral("SET default_transaction_read_only = on"));
  return settings;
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

std::optional<int> StoreDatabase::identitiesRegistered(const QString& batch, QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(query, QStringLiteral("SELECT identities FROM batches WHERE sha256 = ?"), {batch})) {
    *problem = *failed;
    return std::nullopt;
  }
  return query.next() ? query.value(0).toInt() : 0;
}

namespace {
// Rows a statement, statements a transaction: within SQLite's oldest limit of 999 values a statement.
constexpr int IdentitiesAStatement = 200;
constexpr int IdentitiesATransaction = 5000;

// A text, or NULL when it is empty: a record without a key of its own shares none with another, and a result kept
// before steps were names none.
QVariant orNull(const QString& text) { return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text); }
// What a record's row holds of a claim once the claim has ended.
const QString ClaimEnded =
    QStringLiteral("stage = '', base_status = NULL, claim_token = NULL, holder = NULL, lease_until_ms = NULL");
}  // namespace

std::optional<QString> StoreDatabase::registerIdentities(const QString& batch, const QList<RecordIdentity>& identities,
                                                         int& registered, int limit) {
  const int end = int(std::min<qsizetype>(identities.size(), qsizetype(registered) + limit));
  while (registered < end) {
    if (const auto failed = begin())
      return failed;
    const int last = std::min(end, registered + IdentitiesATransaction);
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    for (int from = registered; from < last; from += IdentitiesAStatement) {
      const int to = std::min(last, from + IdentitiesAStatement);
      QStringList rows;
      QVariantList values;
      for (int i = from; i < to; ++i) {
        if (identities[i].instance.isEmpty())
          continue;  // no record without a name is ever programmed: it is no one's twin
        rows.append(QStringLiteral("(?, ?, ?, ?)"));
        values << batch << identities[i].number << identities[i].instance << orNull(identities[i].keyHash);
      }
      if (rows.isEmpty())
        continue;
      // A record a claim registered before keeps its row; one the store knew before keys were kept gains its key.
      if (const auto failed = exec(query,
                                   QStringLiteral("INSERT INTO record_identities (batch, number, instance, key_hash) VALUES ") +
                                       rows.join(QLatin1Char(',')) +
                                       QStringLiteral(" ON CONFLICT (batch, number) DO UPDATE SET key_hash = "
                                                      "COALESCE(record_identities.key_hash, excluded.key_hash)"),
                                   values)) {
        rollback();
        return failed;
      }
    }
    if (const auto failed = exec(query, QStringLiteral("UPDATE batches SET identities = ? WHERE sha256 = ? AND identities < ?"),
                                 {last, batch, last})) {
      rollback();
      return failed;
    }
    if (const auto failed = commitOrRollBack())
      return failed;
    registered = last;
  }
  return std::nullopt;
}

std::optional<QList<RecordRow>> StoreDatabase::readRows(const QString& where, const QVariantList& values, QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.setForwardOnly(true);
  if (const auto failed = exec(query, QStringLiteral("SELECT ") + record_row::columns(now()) +
                                          QStringLiteral(" FROM records WHERE ") + where, values)) {
    *problem = *failed;
    return std::nullopt;
  }
  QList<RecordRow> rows;
  while (query.next())
    rows.append(record_row::from(query));
  return rows;
}

std::optional<QList<StoredRecord>> StoreDatabase::sameIdentity(const QString& batch, int number, const QString& instance,
                                                               const QString& keyHash, QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.setForwardOnly(true);
  // Each half reads an index of its own.
  const QString half = QStringLiteral("SELECT ") + record_row::columns(now(), QStringLiteral("r")) +
                       QStringLiteral(", b.file_name, r.batch FROM record_identities i JOIN records r ON r.batch = i.batch "
                                      "AND r.number = i.number LEFT JOIN batches b ON b.sha256 = i.batch WHERE i.%1 = ? "
                                      "AND NOT (i.batch = ? AND i.number = ?)");
  if (const auto failed = exec(query, half.arg(QStringLiteral("instance")) + QStringLiteral(" UNION ") +
                                          half.arg(QStringLiteral("key_hash")),
                               {orNull(instance), batch, number, orNull(keyHash), batch, number})) {
    *problem = *failed;
    return std::nullopt;
  }
  QList<StoredRecord> records;
  while (query.next()) {
    StoredRecord r = record_row::from(query).record;
    r.sameIdentityNumber = r.number;
    r.sameIdentityFile = query.value(record_row::Columns).toString();
    r.sameIdentityBatch = query.value(record_row::Columns + 1).toString();
    r.number = number;
    records.append(r);
  }
  return records;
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
  if (!tryClaim(batch, request, *change, false, claim))
    return claim;  // unreachable, rolled back
  if (claim.outcome == Claim::Outcome::Claimed)
    return commitClaim(claim);
  rollback();
  return claim;
}

Claim StoreDatabase::claimNext(const QString& batch, const NextClaimRequest& request) {
  Claim claim;
  claim.batch = batch;
  QString problem;
  const std::optional<qint64> change = beginChange(&problem);
  if (!change)
    return unreachable(claim, problem);
  // The records that cannot be claimed now, read once: not free, or sharing an identity with a record that is not.
  // A choice another bench takes meanwhile is refused by its own claim, and the next one is tried.
  QSet<int> taken;
  {
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.setForwardOnly(true);
    const QString state = record_state_sql::expression(now(), QStringLiteral("r"));
    const QString half = QStringLiteral("SELECT mine.number FROM record_identities mine JOIN record_identities i ON "
                                        "i.%1 = mine.%1 JOIN records r ON r.batch = i.batch AND r.number = i.number "
                                        "WHERE mine.batch = ? AND NOT (i.batch = mine.batch AND i.number = mine.number) "
                                        "AND ") +
                         state + QStringLiteral(" <> 'free'");
    if (const auto failed = exec(query,
                                 QStringLiteral("SELECT number FROM records r WHERE batch = ? AND status <> 'free' AND ") +
                                     state + QStringLiteral(" <> 'free' UNION ") + half.arg(QStringLiteral("instance")) +
                                     QStringLiteral(" UNION ") + half.arg(QStringLiteral("key_hash")),
                                 {batch, batch, batch}))
      return unreachable(claim, *failed);
    while (query.next())
      taken.insert(query.value(0).toInt());
  }
  for (const ClaimRequest& choice : request.choices) {
    if (taken.contains(choice.number))
      continue;
    claim.number = choice.number;
    if (!tryClaim(batch, choice, *change, true, claim))
      return claim;
    if (claim.outcome == Claim::Outcome::Claimed)
      return commitClaim(claim);
  }
  rollback();
  claim.outcome = Claim::Outcome::NoneFree;
  claim.number = 0;
  claim.record = {};
  return claim;
}

bool StoreDatabase::tryClaim(const QString& batch, const ClaimRequest& request, qint64 change, bool freeOnly,
                             Claim& claim) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  QString problem;
  const auto failed = [&](const QString& why) {
    unreachable(claim, why);
    return false;
  };
  if (const auto refused = exec(query,
                                QStringLiteral("INSERT INTO records (batch, number, instance, fields) VALUES (?, ?, ?, ?) "
                                               "ON CONFLICT (batch, number) DO NOTHING"),
                                {batch, request.number, notNull(request.instance), notNull(request.fields)}))
    return failed(*refused);
  if (const auto refused = exec(query,
                                QStringLiteral("INSERT INTO record_identities (batch, number, instance, key_hash) VALUES "
                                               "(?, ?, ?, ?) ON CONFLICT (batch, number) DO UPDATE SET key_hash = "
                                               "COALESCE(record_identities.key_hash, excluded.key_hash)"),
                                {batch, request.number, notNull(request.instance), orNull(request.keyHash)}))
    return failed(*refused);
  const auto rows = readRows(QStringLiteral("batch = ? AND number = ?"), {batch, request.number}, &problem);
  if (!rows)
    return failed(problem);
  if (rows->isEmpty())
    return failed(QStringLiteral("record %1 vanished from the store").arg(request.number));
  const StoredRecord own = rows->front().record;
  const auto refuse = [&](Claim::Outcome outcome, const StoredRecord& holder) {
    claim.outcome = outcome;
    claim.record = holder;
    return true;
  };
  // A record bound to a unit (partly written, unknown) is given: the run's unit is checked before it writes.
  if (own.status == StoredRecord::Status::InProgress)
    return refuse(Claim::Outcome::HeldElsewhere, own);
  if (own.status == StoredRecord::Status::Programmed && !request.rework)
    return refuse(Claim::Outcome::Programmed, own);
  if (freeOnly && own.status != StoredRecord::Status::Free)
    return refuse(Claim::Outcome::HeldElsewhere, own);
  const auto same = sameIdentity(batch, request.number, request.instance, request.keyHash, &problem);
  if (!same)
    return failed(problem);
  for (const StoredRecord& other : *same)
    if (other.status == StoredRecord::Status::InProgress || (freeOnly && other.status != StoredRecord::Status::Free))
      return refuse(Claim::Outcome::HeldElsewhere, other);
  for (const StoredRecord& other : *same)
    if (other.status == StoredRecord::Status::Programmed && !request.rework)
      return refuse(Claim::Outcome::Programmed, other);

  const QString token = newClaimToken();
  if (const auto refused = exec(
          query,
          QStringLiteral("UPDATE records SET base_status = ") + record_state_sql::expression(now()) +
              QStringLiteral(", status = 'in_progress', stage = '', writing_ms = NULL, claim_token = ?, holder = ?, "
                             "claimed_ms = ") +
              now() + QStringLiteral(", lease_until_ms = ") + now() +
              QStringLiteral(" + ?, change = ? WHERE batch = ? AND number = ? RETURNING claimed_ms"),
          {token, options_.bench, qint64(options_.lease.count()), change, batch, request.number}))
    return failed(*refused);
  if (!query.next())
    return failed(QStringLiteral("record %1 vanished from the store").arg(request.number));
  claim.outcome = Claim::Outcome::Claimed;
  claim.token = token;
  claim.number = request.number;
  claim.rework = request.rework;
  claim.serverMs = query.value(0).toLongLong();
  claim.record = {};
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

ClaimCheck StoreDatabase::renew(const QString& token, QString* problem) {
  // Only a live claim is renewed: one whose lease ran out may be another bench's by now, and its bench, whose own
  // deadline passed with it, writes nothing more.
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(query,
                               QStringLiteral("UPDATE records SET lease_until_ms = ") + now() +
                                   QStringLiteral(" + ? WHERE claim_token = ? AND status = 'in_progress' AND "
                                                  "lease_until_ms >= ") +
                                   now() + QStringLiteral(" RETURNING number"),
                               {qint64(options_.lease.count()), token})) {
    if (problem)
      *problem = *failed;
    return ClaimCheck::Unreachable;
  }
  return query.next() ? ClaimCheck::Held : ClaimCheck::Lost;
}

ClaimAnswer StoreDatabase::confirmWriting(const QString& token, const UnitSerials& unit) {
  ClaimAnswer answer;
  QString problem;
  const auto unreachableAnswer = [&](const QString& why) {
    rollback();
    answer.check = ClaimCheck::Unreachable;
    answer.problem = why;
    return answer;
  };
  const auto refused = [&](ClaimCheck check, const StoredRecord& holder) {
    rollback();
    answer.check = check;
    answer.holder = holder;
    return answer;
  };
  const std::optional<qint64> change = beginChange(&problem);
  if (!change)
    return unreachableAnswer(problem);
  const auto rows = readRows(QStringLiteral("claim_token = ?"), {token}, &problem);
  if (!rows)
    return unreachableAnswer(problem);
  if (rows->isEmpty() || rows->front().record.status != StoredRecord::Status::InProgress)
    return refused(ClaimCheck::Lost, {});
  const RecordRow& own = rows->front();
  // Bound to a unit: only that one. Programmed: a rework of that unit.
  if (!record_row::mayWrite(own.base, unit))
    return refused(ClaimCheck::Refused, own.base);
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(query,
                               QStringLiteral("SELECT r.batch, r.number, i.instance, i.key_hash FROM records r LEFT JOIN "
                                              "record_identities i ON i.batch = r.batch AND i.number = r.number WHERE "
                                              "r.claim_token = ?"),
                               {token}))
    return unreachableAnswer(*failed);
  if (!query.next())
    return refused(ClaimCheck::Lost, {});
  const QString batch = query.value(0).toString();
  const int number = query.value(1).toInt();
  const QString instance = query.value(2).toString();
  const QString keyHash = query.value(3).toString();
  query.finish();
  const auto same = sameIdentity(batch, number, instance, keyHash, &problem);
  if (!same)
    return unreachableAnswer(problem);
  for (const StoredRecord& other : *same)
    if (other.status == StoredRecord::Status::InProgress || !record_row::mayWrite(other, unit))
      return refused(ClaimCheck::Refused, other);
  if (const auto failed = exec(query,
                               QStringLiteral("UPDATE records SET stage = 'writing', writing_ms = ") + now() +
                                   QStringLiteral(", unit_relay = ?, unit_display = ?, unit_bench = ?, unit_ms = ") + now() +
                                   QStringLiteral(", lease_until_ms = ") + now() +
                                   QStringLiteral(" + ?, change = ? WHERE claim_token = ?"),
                               {unit.relay, unit.display, options_.bench, qint64(options_.lease.count()), *change, token}))
    return unreachableAnswer(*failed);
  if (const auto failed = commitOrRollBack()) {
    answer.check = ClaimCheck::Unreachable;
    answer.problem = *failed;
    return answer;
  }
  answer.check = ClaimCheck::Held;
  return answer;
}

namespace {
// What a result does to its record.
enum class Effect {
  None,         // the record stays as it is (a stale result that reached no unit, or the unit that holds it)
  Own,          // its claim is the record's: programmed, partly written, or back to what it was
  Settle,       // a late result of the unit the record is bound to, programmed: the record is programmed
  Unknown,      // a late result reached a unit while the record was free: unknown, bound to that unit
  BindClaimed,  // ... while another bench held a claim that had not written: bound to that unit when the claim ends
  TwoUnits,     // ... while another unit held the record: kept beside it
};
}  // namespace

std::optional<QString> StoreDatabase::write(const RunRecord& record, WriteOutcome* outcome) {
  if (outcome)
    *outcome = WriteOutcome::Stored;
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
  QString problem;
  const auto rows = readRows(QStringLiteral("batch = ? AND number = ?"), {record.batch, record.number}, &problem);
  if (!rows)
    return fail(problem);
  const std::optional<RecordRow> row = rows->isEmpty() ? std::nullopt : std::optional<RecordRow>(rows->front());
  if (!row) {  // a store made anew under an older journal: the record is kept all the same
    if (const auto failed = exec(query,
                                 QStringLiteral("INSERT INTO records (batch, number) VALUES (?, ?) ON CONFLICT (batch, "
                                                "number) DO NOTHING"),
                                 {record.batch, record.number}))
      return fail(*failed);
  }
  const StoredRecord current = row ? row->record : StoredRecord{};
  Effect effect = Effect::None;
  if (row && row->token == record.token) {
    effect = Effect::Own;
  } else if (record.reachedUnit()) {
    // A result whose claim is no longer the record's, from a unit that heard the record's identity: the unit holds
    // the record, or part of it, whatever the store said meanwhile.
    const std::optional<UnitSerials> bound = record_row::boundUnit(current);
    const std::optional<UnitSerials> boundBefore = row ? record_row::boundUnit(row->base) : std::nullopt;
    if (current.status == StoredRecord::Status::Free)
      effect = Effect::Unknown;
    else if (bound && !bound->isEmpty() && bound->sameUnit(record.unit()))
      effect = record.result == RunRecord::Result::Programmed && current.bound() ? Effect::Settle : Effect::None;
    else if (current.status == StoredRecord::Status::InProgress && !current.writing &&
             (!boundBefore || (!boundBefore->isEmpty() && boundBefore->sameUnit(record.unit()))))
      effect = boundBefore ? Effect::None : Effect::BindClaimed;
    else
      effect = Effect::TwoUnits;
  }
  const bool conflict = effect == Effect::Unknown || effect == Effect::BindClaimed || effect == Effect::TwoUnits;
  if (record.result != RunRecord::Result::Released) {
    if (const auto failed = exec(
            query,
            QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                           "relay_serial, display_serial, human_serial, relay_version, display_version, text, log_line, "
                           "conflict, step) VALUES (?, ?, ?, ?, ?, ?, ?, ") +
                now() + QStringLiteral(", ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (token) DO NOTHING"),
            {record.token, record.batch, record.number, record.bench, resultName(record), int(record.rework),
             record.finishedMs, record.relaySerial, record.displaySerial, record.humanSerial, record.relayVersion,
             record.displayVersion, record.text, record.logLine, int(conflict), orNull(record.step)}))
      return fail(*failed);
    if (query.numRowsAffected() == 0) {  // written before: nothing more to do
      rollback();
      return std::nullopt;
    }
    // The record's first run that was not a rework, and whether such a run programmed it, whatever became of the
    // claim: the line's yields count these. A result from a journal may come after a later one; at the same
    // moment, a programmed run counts first.
    if (!record.rework) {
      const int programmed = record.result == RunRecord::Result::Programmed ? 1 : 0;
      if (const auto failed = exec(
              query,
              QStringLiteral("UPDATE records SET first_run = CASE WHEN first_run_ms IS NULL OR ? < first_run_ms OR (? = "
                             "first_run_ms AND ? = 1) THEN ? ELSE first_run END, first_run_bench = CASE WHEN first_run_ms "
                             "IS NULL OR ? < first_run_ms OR (? = first_run_ms AND ? = 1) THEN ? ELSE first_run_bench END, "
                             "first_run_ms = CASE WHEN first_run_ms "
                             "IS NULL OR ? < first_run_ms THEN ? ELSE first_run_ms END, run_programmed = CASE WHEN ? = 1 "
                             "THEN 1 ELSE run_programmed END WHERE batch = ? AND number = ?"),
              {record.finishedMs, record.finishedMs, programmed, resultName(record), record.finishedMs,
               record.finishedMs, programmed, record.bench, record.finishedMs, record.finishedMs, programmed,
               record.batch, record.number}))
        return fail(*failed);
    }
  }
  const QString programmedSet = QStringLiteral("status = 'programmed', ") + ClaimEnded +
                                QStringLiteral(", programmed_by = ?, programmed_ms = ?, relay_serial = ?, "
                                               "display_serial = ?, human_serial = ?, relay_version = ?, display_version "
                                               "= ?, log_line = ?, unit_relay = ?, unit_display = ?, stopped_step = NULL, "
                                               "reworks = reworks + ?, change = ?");
  const QVariantList programmedValues{record.bench, record.finishedMs, record.relaySerial, record.displaySerial,
                                      record.humanSerial, record.relayVersion, record.displayVersion, record.logLine,
                                      record.relaySerial, record.displaySerial, int(record.rework), *change};
  const QString where = QStringLiteral(" WHERE batch = ? AND number = ?");
  // What the record was before the claim.
  const QString before = QStringLiteral("COALESCE(base_status, CASE WHEN programmed_ms IS NOT NULL THEN 'programmed' ELSE 'free' END)");
  const QVariantList which{record.batch, record.number};
  // The unit a late result reached, bound to the record.
  const QString bindUnit = QStringLiteral("unit_relay = ?, unit_display = ?, unit_bench = ?, unit_ms = ?, stopped_step = ?");
  const QVariantList unitValues{record.relaySerial, record.displaySerial, record.bench, record.finishedMs,
                                record.result == RunRecord::Result::Programmed ? QVariant(QMetaType::fromType<QString>())
                                                                               : QVariant(record.step)};
  std::optional<QString> failed;
  switch (effect) {
    case Effect::None:
      break;
    case Effect::Own:
      switch (record.result) {
        case RunRecord::Result::Programmed:
          failed = exec(query, QStringLiteral("UPDATE records SET ") + programmedSet + where, programmedValues + which);
          break;
        case RunRecord::Result::Failed:
          if (record.identitySent) {
            // Its unit heard the record's identity: the record stays bound to it.
            failed = exec(query,
                          QStringLiteral("UPDATE records SET status = 'partly_written', ") + ClaimEnded +
                              QStringLiteral(", unit_relay = ?, unit_display = ?, unit_bench = COALESCE(unit_bench, ?), "
                                             "unit_ms = COALESCE(unit_ms, ?), stopped_step = ?, last_failure = ?, "
                                             "failure_bench = ?, failure_ms = ?, change = ?") +
                              where,
                          QVariantList{record.relaySerial, record.displaySerial, record.bench, record.finishedMs,
                                       record.step, record.text, record.bench, record.finishedMs, *change} +
                              which);
            break;
          }
          failed = exec(query,
                        QStringLiteral("UPDATE records SET status = ") + before + QStringLiteral(", ") + ClaimEnded +
                            QStringLiteral(", last_failure = ?, failure_bench = ?, failure_ms = ?, change = ?") + where,
                        QVariantList{record.text, record.bench, record.finishedMs, *change} + which);
          break;
        case RunRecord::Result::Released:
          failed = exec(query,
                        QStringLiteral("UPDATE records SET status = ") + before + QStringLiteral(", ") + ClaimEnded +
                            QStringLiteral(", change = ?") + where,
                        QVariantList{*change} + which);
          break;
      }
      break;
    case Effect::Settle:
      failed = exec(query, QStringLiteral("UPDATE records SET ") + programmedSet + where, programmedValues + which);
      break;
    case Effect::Unknown:
      // It was free (a person freed it, its unit wiped, or it was never held): now the late unit holds it.
      failed = exec(query,
                    QStringLiteral("UPDATE records SET status = 'unknown', ") + ClaimEnded + QStringLiteral(", ") + bindUnit +
                        QStringLiteral(", conflicts = conflicts + 1, change = ?") + where,
                    unitValues + QVariantList{*change} + which);
      break;
    case Effect::BindClaimed:
      // Another bench's claim, not writing yet: its run may write only the late result's unit; should it end
      // without writing, the record is unknown.
      failed = exec(query,
                    QStringLiteral("UPDATE records SET base_status = 'unknown', ") + bindUnit +
                        QStringLiteral(", conflicts = conflicts + 1, change = ?") + where,
                    unitValues + QVariantList{*change} + which);
      break;
    case Effect::TwoUnits:
      // Another unit holds the record (or is being written): the result is kept beside it, counted on the record.
      failed = exec(query, QStringLiteral("UPDATE records SET conflicts = conflicts + 1, change = ?") + where,
                    QVariantList{*change} + which);
      break;
  }
  if (failed)
    return fail(*failed);
  if (const auto uncommitted = commitOrRollBack())
    return uncommitted;
  if (outcome)
    *outcome = effect == Effect::TwoUnits                                         ? WriteOutcome::Conflict
               : effect == Effect::Unknown || effect == Effect::BindClaimed ? WriteOutcome::ConflictUnknown
                                                                                 : WriteOutcome::Stored;
  return std::nullopt;
}

std::optional<QString> StoreDatabase::setTarget(const QString& batch, const BatchTarget& target) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(query,
                               QStringLiteral("UPDATE batches SET target_per_hour = ?, target_due_ms = ?, target_by = ?, "
                                              "target_ms = ") +
                                   now() + QStringLiteral(" WHERE sha256 = ?"),
                               {target.perHour > 0 ? QVariant(target.perHour) : QVariant(QMetaType(QMetaType::Int)),
                                target.dueMs > 0 ? QVariant(target.dueMs) : QVariant(QMetaType(QMetaType::LongLong)),
                                options_.bench, batch}))
    return failed;
  if (query.numRowsAffected() != 1)
    return QStringLiteral("the store has no batch of that file");
  return std::nullopt;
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
  QString problem;
  const auto rows = readRows(QStringLiteral("batch = ? AND number = ?"), {resolution.batch, resolution.number}, &problem);
  if (!rows)
    return fail(problem);
  if (rows->isEmpty())
    return fail(QStringLiteral("record %1 is free: there is nothing to resolve").arg(resolution.number));
  const StoredRecord& r = rows->front().record;
  if (!r.bound())
    return fail(QStringLiteral("record %1 is %2: only a record whose unit heard its identity and whose result never "
                               "arrived (unknown), or whose run stopped after that (partly written), is resolved")
                    .arg(resolution.number)
                    .arg(r.status == StoredRecord::Status::Programmed   ? QStringLiteral("programmed")
                         : r.status == StoredRecord::Status::InProgress ? QStringLiteral("in progress")
                                                                        : QStringLiteral("free")));
  const QString word = resolution.programmed ? Programmed : QStringLiteral("free");
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  // Programmed: into the unit that heard it, at the time its writing began. Free: as if never programmed, the unit
  // it was bound to remembered, should a late result name it.
  const QString sql =
      resolution.programmed
          ? QStringLiteral("UPDATE records SET status = 'programmed', programmed_by = COALESCE(unit_bench, holder), "
                           "programmed_ms = COALESCE(unit_ms, writing_ms), relay_serial = COALESCE(unit_relay, "
                           "relay_serial), display_serial = COALESCE(unit_display, display_serial), stopped_step = NULL, ") +
                ClaimEnded
          : QStringLiteral("UPDATE records SET status = 'free', programmed_by = NULL, programmed_ms = NULL, prior_relay = "
                           "unit_relay, prior_bench = unit_bench, unit_relay = NULL, unit_display = NULL, unit_bench = "
                           "NULL, unit_ms = NULL, stopped_step = NULL, ") +
                ClaimEnded;
  if (const auto failed = exec(query,
                               sql + QStringLiteral(", resolution = ?, resolved_by = ?, resolved_ms = ") + now() +
                                   QStringLiteral(", resolve_reason = ?, change = ? WHERE batch = ? AND number = ?"),
                               {word, resolution.bench, resolution.reason, *change, resolution.batch, resolution.number}))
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

std::optional<StoreDatabase::Changes> StoreDatabase::changesSince(const QString& batch, qint64 seen, QString* problem,
                                                                 bool sameIdentityInProgress) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  query.setForwardOnly(true);
  // The last change committed, read first: every change up to it is committed (changes take the counter in turn,
  // and hold it to their commit), so this read sees all of them.
  if (const auto failed = exec(query, QStringLiteral("SELECT value FROM change_counter WHERE id = 1"))) {
    *problem = *failed;
    return std::nullopt;
  }
  const qint64 last = query.next() ? query.value(0).toLongLong() : 0;
  query.finish();
  // Each half reads an index of its own, so that a batch of many records costs no more than what changed in it.
  if (const auto failed = exec(query, QStringLiteral("SELECT ") + record_row::columns(now()) +
                                          QStringLiteral(", change FROM records WHERE (batch = ? AND change > ?) OR "
                                                         "(batch = ? AND status = 'in_progress')"),
                               {batch, seen, batch})) {
    *problem = *failed;
    return std::nullopt;
  }
  Changes changes;
  changes.seen = qMax(seen, last);
  while (query.next()) {
    changes.records.append(record_row::from(query).record);
    changes.seen = qMax(changes.seen, query.value(record_row::Columns).toLongLong());
  }
  query.finish();
  if (seen != 0 && last <= seen && !sameIdentityInProgress)
    return changes;  // nothing changed anywhere in the store
  // The records of other batches with an identity of this one's that changed (and, when asked, those in progress,
  // whose lease may have run out), each read by the identity it shares. They do not move `seen` on: a change of this
  // batch's committed between the two reads is read next time. The first time, the read starts from whichever side
  // holds fewer records, this batch's identities or the other batches' records (a large file in a small store, or a
  // small file in a year of them); after, from what changed since, however many records the store holds. CROSS JOIN
  // keeps that order in SQLite, whose planner would otherwise choose for itself.
  bool fromThisBatch = false;
  if (seen == 0) {
    if (const auto failed = exec(query,
                                 QStringLiteral("SELECT COALESCE(SUM(CASE WHEN sha256 = ? THEN record_count ELSE 0 END), "
                                                "0), COALESCE(SUM(CASE WHEN sha256 = ? THEN 0 ELSE record_count END), 0) "
                                                "FROM batches"),
                                 {batch, batch})) {
      *problem = *failed;
      return std::nullopt;
    }
    fromThisBatch = query.next() && query.value(0).toLongLong() < query.value(1).toLongLong();
    query.finish();
  }
  // A query of two halves, one an identity each (%1: instance, key_hash), after what they share (a WITH clause).
  QString with;
  QVariantList withValues;
  QString half = QStringLiteral("SELECT ") + record_row::columns(now(), QStringLiteral("r")) +
                 QStringLiteral(", r.change, b.file_name, r.batch, mine.number FROM ");
  QVariantList halfValues;
  if (fromThisBatch) {
    half += QStringLiteral("record_identities mine CROSS JOIN record_identities i CROSS JOIN records r LEFT JOIN batches b "
                           "ON b.sha256 = r.batch WHERE mine.batch = ? AND i.%1 = mine.%1 AND i.batch <> ? AND r.batch = "
                           "i.batch AND r.number = i.number");
    halfValues = {batch, batch};
  } else {
    with = seen == 0 ? QStringLiteral("SELECT r.batch, r.number FROM batches o JOIN records r ON r.batch = o.sha256 WHERE "
                                      "o.sha256 <> ?")
                     : QStringLiteral("SELECT batch, number FROM records WHERE change > ? AND batch <> ?");
    withValues = seen == 0 ? QVariantList{batch} : QVariantList{seen, batch};
    if (seen != 0 && sameIdentityInProgress) {
      with += QStringLiteral(" UNION SELECT batch, number FROM records WHERE status = 'in_progress' AND batch <> ?");
      withValues.append(batch);
    }
    with = QStringLiteral("WITH chosen AS MATERIALIZED (") + with + QStringLiteral(") ");
    half += QStringLiteral("chosen c CROSS JOIN records r CROSS JOIN record_identities i CROSS JOIN record_identities mine "
                           "LEFT JOIN batches b ON b.sha256 = r.batch WHERE r.batch = c.batch AND r.number = c.number AND "
                           "i.batch = r.batch AND i.number = r.number AND mine.%1 = i.%1 AND mine.batch = ?");
    halfValues = {batch};
  }
  if (const auto failed = exec(query,
                               with + half.arg(QStringLiteral("instance")) + QStringLiteral(" UNION ") +
                                   half.arg(QStringLiteral("key_hash")),
                               withValues + halfValues + halfValues)) {
    *problem = *failed;
    return std::nullopt;
  }
  while (query.next()) {
    StoredRecord r = record_row::from(query).record;
    r.sameIdentityNumber = r.number;
    r.sameIdentityFile = query.value(record_row::Columns + 1).toString();
    r.sameIdentityBatch = query.value(record_row::Columns + 2).toString();
    r.number = query.value(record_row::Columns + 3).toInt();
    changes.sameIdentity.append(r);
  }
  return changes;
}

std::optional<QString> StoreDatabase::showSlots(const QList<BenchSlot>& slots) {
  if (const auto failed = begin())
    return failed;
  auto fail = [&](const QString& problem) -> std::optional<QString> {
    rollback();
    return problem;
  };
  // A null text would be bound as NULL.
  const auto text = [](const QString& value) { return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value); };
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  QVariantList kept{options_.bench};
  QStringList marks;
  for (const BenchSlot& slot : slots) {
    kept.append(slot.port);
    marks.append(QStringLiteral("?"));
  }
  if (const auto failed = exec(query, QStringLiteral("DELETE FROM station_slots WHERE bench = ?") +
                                          (marks.isEmpty() ? QString()
                                                           : QStringLiteral(" AND port NOT IN (") + marks.join(QLatin1Char(',')) +
                                                                 QLatin1Char(')')),
                               kept))
    return fail(*failed);
  for (int position = 0; position < slots.size(); ++position) {
    const BenchSlot& slot = slots[position];
    if (const auto failed = exec(
            query,
            QStringLiteral("INSERT INTO station_slots (bench, port, position, state, batch, record, instance, relay_serial, "
                           "step, text, since_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ") +
                now() +
                QStringLiteral(") ON CONFLICT (bench, port) DO UPDATE SET position = excluded.position, state = "
                               "excluded.state, batch = excluded.batch, "
                               "record = excluded.record, instance = excluded.instance, relay_serial = "
                               "excluded.relay_serial, step = excluded.step, text = excluded.text, since_ms = CASE WHEN "
                               "station_slots.state = excluded.state AND station_slots.record = excluded.record AND "
                               "station_slots.relay_serial = excluded.relay_serial THEN station_slots.since_ms ELSE "
                               "excluded.since_ms END"),
            {options_.bench, text(slot.port), position, text(slot.state), text(slot.batch), slot.record, text(slot.instance),
             text(slot.relaySerial), text(slot.step), text(slot.text)}))
      return fail(*failed);
  }
  if (const auto failed = exec(query,
                               QStringLiteral("INSERT INTO benches (name, last_seen_ms) VALUES (?, ") + now() +
                                   QStringLiteral(") ON CONFLICT (name) DO UPDATE SET last_seen_ms = excluded.last_seen_ms"),
                               {options_.bench}))
    return fail(*failed);
  return commitOrRollBack();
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

std::optional<qint64> StoreDatabase::storeNowMs(QString* problem) {
  QSqlQuery clock(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(clock, QStringLiteral("SELECT ") + now())) {
    *problem = *failed;
    return std::nullopt;
  }
  if (!clock.next()) {
    *problem = QStringLiteral("no time from the store");
    return std::nullopt;
  }
  return clock.value(0).toLongLong();
}

std::optional<LineReport> StoreDatabase::lineReport(const LineDay& day, QString* problem) {
  const std::optional<qint64> nowMs = storeNowMs(problem);
  if (!nowMs)
    return std::nullopt;
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  return lineReader_.readOpen(db, *nowMs, day, problem);
}

std::optional<LineReport> StoreDatabase::batchReport(const QString& batch, const LineDay& day, QString* problem) {
  const std::optional<qint64> nowMs = storeNowMs(problem);
  if (!nowMs)
    return std::nullopt;
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  return lineReader_.readBatch(db, batch, *nowMs, day, problem);
}

std::optional<QList<LineResult>> StoreDatabase::lastResults(const QString& batch, const ResultFilter& filter,
                                                           QString* problem) {
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  return readLastResults(db, batch, filter, problem);
}

std::optional<BatchList> StoreDatabase::batchList(int page, QString* problem) {
  const std::optional<qint64> nowMs = storeNowMs(problem);
  if (!nowMs)
    return std::nullopt;
  QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
  return lineReader_.readList(db, page, *nowMs, problem);
}

std::optional<StoreDatabase::BatchResults> StoreDatabase::batchResults(const QString& batch, QString* problem) {
  QSqlQuery query(QSqlDatabase::database(connectionName_, false));
  if (const auto failed = exec(query, QStringLiteral("SELECT record_count FROM batches WHERE sha256 = ?"), {batch})) {
    *problem = *failed;
    return std::nullopt;
  }
  BatchResults found;
  if (!query.next())
    return found;
  found.found = true;
  found.recordCount = query.value(0).toInt();
  query.finish();
  const auto rows = results(batch, problem);
  if (!rows)
    return std::nullopt;
  found.rows = *rows;
  return found;
}

}  // namespace strovane
