#include "private_postgres.h"
#include "store/record_store.h"
#include "store/result_journal.h"
#include "store/store_database.h"
#include "fake_platform.h"
#include "wait.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>
#include <thread>
#include <vector>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

enum class Backend { SQLite, PostgreSQL };

// Every case runs against both stores: the SQLite file of a bench, and a private PostgreSQL server.
class Stores {
 public:
  bool start() { return postgres.start(); }
  StoreLocation location(Backend backend, const QString& database = test::PrivatePostgres::Database) const {
    if (backend == Backend::PostgreSQL)
      return postgres.location(database);
    StoreLocation sqlite;
    sqlite.sqlitePath = folder.filePath(database + QStringLiteral(".sqlite"));
    return sqlite;
  }
  std::unique_ptr<StoreDatabase> open(Backend backend, const QString& bench, std::chrono::milliseconds lease = 60s) const {
    auto db = std::make_unique<StoreDatabase>(location(backend), StoreOptions{bench, lease});
    if (const auto problem = db->open())
      qFatal("store: %s", qPrintable(*problem));
    return db;
  }

  QTemporaryDir folder;
  test::PrivatePostgres postgres;
};

Stores* stores = nullptr;

// A batch no other case uses: cases share a store, never a batch.
QString freshBatch() {
  const QString batch = QUuid::createUuid().toString(QUuid::Id128);
  return batch;
}

ClaimRequest request(int number, bool rework = false) {
  return {number, QStringLiteral("Rack A%1").arg(number), QStringLiteral("Rack A%1,Hall 2").arg(number), rework};
}

RunRecord result(const Claim& claim, const QString& bench, RunRecord::Result kind, const QString& human = {}) {
  RunRecord r;
  r.token = claim.token;
  r.batch = claim.batch;
  r.number = claim.number;
  r.bench = bench;
  r.result = kind;
  r.rework = claim.rework;
  r.finishedMs = QDateTime::currentMSecsSinceEpoch();
  r.humanSerial = human;
  r.relaySerial = QStringLiteral("7D101234");
  r.text = kind == RunRecord::Result::Programmed ? QStringLiteral("PROGRAMMING COMPLETE")
                                                 : QStringLiteral("Could not acquire relay serial number");
  return r;
}

StoredRecord stateOf(StoreDatabase& db, const QString& batch, int number) {
  QString problem;
  const auto changes = db.changesSince(batch, 0, &problem);
  if (!changes)
    qFatal("changes: %s", qPrintable(problem));
  for (const StoredRecord& r : changes->records)
    if (r.number == number)
      return r;
  return {};
}

// Runs SQL on the store directly, as another tool (or time) would change it.
void execute(const StoreLocation& location, const QString& sql) {
  const QString name = QUuid::createUuid().toString();
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(
        location.kind == StoreLocation::Kind::PostgreSQL ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    if (location.kind == StoreLocation::Kind::PostgreSQL) {
      db.setHostName(location.host);
      db.setPort(location.port);
      db.setDatabaseName(location.database);
      db.setUserName(location.user);
    } else {
      db.setDatabaseName(location.sqlitePath);
    }
    if (!db.open())
      qFatal("direct: %s", qPrintable(db.lastError().text()));
    QSqlQuery query(db);
    if (!query.exec(sql))
      qFatal("direct %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
  }
  QSqlDatabase::removeDatabase(name);
}

void backends() {
  QTest::addColumn<Backend>("backend");
  QTest::newRow("SQLite") << Backend::SQLite;
  QTest::newRow("PostgreSQL") << Backend::PostgreSQL;
}

}  // namespace

Q_DECLARE_METATYPE(Backend)

class TestRecordStore : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    stores = new Stores;
    QVERIFY2(stores->start(), qPrintable(stores->postgres.problem()));
  }
  void cleanupTestCase() { delete stores; }

  // Claim, complete, and what another bench is told; rework only when asked for, and recorded as such.
  void claimAndComplete_thenProgrammedElsewhere_andRework_data() { backends(); }
  void claimAndComplete_thenProgrammedElsewhere_andRework() {
    QFETCH(Backend, backend);
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    auto b = stores->open(backend, QStringLiteral("bench-2"));
    const QString batch = freshBatch();
    QVERIFY(!a->registerBatch(batch, QStringLiteral("units.csv"), 3));
    QVERIFY(!b->registerBatch(batch, QStringLiteral("units.csv"), 3));  // the same file on another bench

    const Claim first = a->claim(batch, request(1));
    QCOMPARE(first.outcome, Claim::Outcome::Claimed);
    const Claim second = b->claim(batch, request(1));
    QCOMPARE(second.outcome, Claim::Outcome::HeldElsewhere);
    QCOMPARE(second.record.bench, QStringLiteral("bench-1"));
    QCOMPARE(stateOf(*b, batch, 1).status, StoredRecord::Status::InProgress);

    const RunRecord done = result(first, QStringLiteral("bench-1"), RunRecord::Result::Programmed, QStringLiteral("KVB3101234_R501(1)"));
    QVERIFY(!a->write(done));
    QVERIFY(!a->write(done));  // offered again (from a journal): changes nothing
    const Claim late = b->claim(batch, request(1));
    QCOMPARE(late.outcome, Claim::Outcome::Programmed);
    QCOMPARE(late.record.bench, QStringLiteral("bench-1"));
    QCOMPARE(late.record.humanSerial, QStringLiteral("KVB3101234_R501(1)"));

    const Claim rework = b->claim(batch, request(1, true));
    QCOMPARE(rework.outcome, Claim::Outcome::Claimed);
    QVERIFY(!b->write(result(rework, QStringLiteral("bench-2"), RunRecord::Result::Programmed, QStringLiteral("KVB3101234_R501(2)"))));
    const StoredRecord reworked = stateOf(*a, batch, 1);
    QCOMPARE(reworked.status, StoredRecord::Status::Programmed);
    QCOMPARE(reworked.bench, QStringLiteral("bench-2"));
    QCOMPARE(reworked.humanSerial, QStringLiteral("KVB3101234_R501(2)"));
    QCOMPARE(reworked.reworks, 1);
    QString problem;
    const auto rows = a->results(batch, &problem);
    QVERIFY2(rows, qPrintable(problem));
    QCOMPARE(rows->size(), 2);
    QCOMPARE(rows->at(0).result, QStringLiteral("programmed"));
    QCOMPARE(rows->at(1).result, QStringLiteral("rework"));
    QCOMPARE(rows->at(1).instance, QStringLiteral("Rack A1"));
  }

  // A failed run frees its record and keeps the failure; a released one (nothing sent) leaves no trace; a rework that
  // fails leaves the record programmed as it was.
  void failedAndReleasedRuns_freeTheRecord_data() { backends(); }
  void failedAndReleasedRuns_freeTheRecord() {
    QFETCH(Backend, backend);
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    const QString batch = freshBatch();
    QVERIFY(!a->registerBatch(batch, QStringLiteral("units.csv"), 3));

    const Claim failing = a->claim(batch, request(2));
    QVERIFY(!a->write(result(failing, QStringLiteral("bench-1"), RunRecord::Result::Failed)));
    const StoredRecord failed = stateOf(*a, batch, 2);
    QVERIFY(failed.failedLastTime());
    QCOMPARE(failed.lastFailure, QStringLiteral("Could not acquire relay serial number"));
    QCOMPARE(failed.failureBench, QStringLiteral("bench-1"));
    QCOMPARE(a->claim(batch, request(2)).outcome, Claim::Outcome::Claimed);

    const Claim released = a->claim(batch, request(3));
    QVERIFY(!a->write(result(released, QStringLiteral("bench-1"), RunRecord::Result::Released)));
    const StoredRecord free = stateOf(*a, batch, 3);
    QCOMPARE(free.status, StoredRecord::Status::Free);
    QVERIFY(!free.failedLastTime());

    const Claim programmed = a->claim(batch, request(1));
    QVERIFY(!a->write(result(programmed, QStringLiteral("bench-1"), RunRecord::Result::Programmed, QStringLiteral("U1"))));
    const Claim rework = a->claim(batch, request(1, true));
    QVERIFY(!a->write(result(rework, QStringLiteral("bench-1"), RunRecord::Result::Failed)));
    const StoredRecord kept = stateOf(*a, batch, 1);
    QCOMPARE(kept.status, StoredRecord::Status::Programmed);
    QCOMPARE(kept.humanSerial, QStringLiteral("U1"));
    QString problem;
    QCOMPARE(a->results(batch, &problem)->size(), 3);  // failed, programmed, failed rework; the release wrote none
  }

  // A bench that stops showing signs of life gives its record back when its lease runs out; its result, should it
  // come after all, is kept, and the record is not programmed twice over it.
  void leaseRunsOut_recordComesBack_lateResultKept_data() { backends(); }
  void leaseRunsOut_recordComesBack_lateResultKept() {
    QFETCH(Backend, backend);
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    auto b = stores->open(backend, QStringLiteral("bench-2"));
    const QString batch = freshBatch();
    QVERIFY(!a->registerBatch(batch, QStringLiteral("units.csv"), 4));
    const Claim held = a->claim(batch, request(4));
    QCOMPARE(b->claim(batch, request(4)).outcome, Claim::Outcome::HeldElsewhere);
    QVERIFY(!a->renew(held.token));

    execute(stores->location(backend),
            QStringLiteral("UPDATE records SET lease_until_ms = 0 WHERE batch = '%1' AND number = 4").arg(batch));
    QCOMPARE(stateOf(*b, batch, 4).status, StoredRecord::Status::Free);
    const Claim taken = b->claim(batch, request(4));
    QCOMPARE(taken.outcome, Claim::Outcome::Claimed);
    QVERIFY(!b->write(result(taken, QStringLiteral("bench-2"), RunRecord::Result::Programmed, QStringLiteral("U2"))));
    QVERIFY(!a->write(result(held, QStringLiteral("bench-1"), RunRecord::Result::Failed)));
    const StoredRecord r = stateOf(*a, batch, 4);
    QCOMPARE(r.status, StoredRecord::Status::Programmed);
    QCOMPARE(r.bench, QStringLiteral("bench-2"));
    QString problem;
    QCOMPARE(a->results(batch, &problem)->size(), 2);
  }

  // Sixteen benches claiming one record at the same moment: exactly one gets it.
  void concurrentClaims_exactlyOneWins_data() { backends(); }
  void concurrentClaims_exactlyOneWins() {
    QFETCH(Backend, backend);
    const QString batch = freshBatch();
    QVERIFY(!stores->open(backend, QStringLiteral("bench-0"))->registerBatch(batch, QStringLiteral("units.csv"), 1));
    constexpr int Benches = 16;
    std::vector<Claim::Outcome> outcomes(Benches, Claim::Outcome::Unreachable);
    std::vector<std::thread> threads;
    const StoreLocation location = stores->location(backend);
    for (int i = 0; i < Benches; ++i)
      threads.emplace_back([&, i] {
        StoreDatabase db(location, {QStringLiteral("bench-%1").arg(i), 60s});
        if (!db.open())
          outcomes[size_t(i)] = db.claim(batch, request(1)).outcome;
      });
    for (std::thread& t : threads)
      t.join();
    QCOMPARE(std::count(outcomes.begin(), outcomes.end(), Claim::Outcome::Claimed), 1);
    QCOMPARE(std::count(outcomes.begin(), outcomes.end(), Claim::Outcome::HeldElsewhere), Benches - 1);
  }

  // A store left at an older version is brought up to date with its records; one newer than the program is refused.
  void staleSchema_isMigrated_newerOneRefused_data() { backends(); }
  void staleSchema_isMigrated_newerOneRefused() {
    QFETCH(Backend, backend);
    const QString name = backend == Backend::PostgreSQL ? QStringLiteral("stale") : QStringLiteral("stale-file");
    if (backend == Backend::PostgreSQL)
      QVERIFY2(stores->postgres.createDatabase(name), qPrintable(stores->postgres.problem()));
    const StoreLocation location = stores->location(backend, name);
    {
      StoreDatabase old(location, {QStringLiteral("bench-1"), 60s});
      QVERIFY(!old.open(1));
    }
    execute(location, QStringLiteral("INSERT INTO batches VALUES ('b1', 'units.csv', 2, 0, 'bench-1')"));
    execute(location, QStringLiteral("INSERT INTO records (batch, number, instance, status, programmed_by, programmed_ms, "
                                     "human_serial) VALUES ('b1', 1, 'Rack A1', 'programmed', 'bench-1', 1, 'U1')"));
    StoreDatabase current(location, {QStringLiteral("bench-2"), 60s});
    QVERIFY(!current.open());
    QCOMPARE(current.claim(QStringLiteral("b1"), request(1)).outcome, Claim::Outcome::Programmed);
    QCOMPARE(current.claim(QStringLiteral("b1"), request(2)).outcome, Claim::Outcome::Claimed);
    current.close();

    execute(location, QStringLiteral("UPDATE schema_version SET version = 99"));
    StoreDatabase older(location, {QStringLiteral("bench-3"), 60s});
    const auto refused = older.open();
    QVERIFY(refused);
    QVERIFY2(refused->contains(QStringLiteral("newer than this program knows")), qPrintable(*refused));
  }

  void location_fromTheSetting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("identity");  // empty: refused
    QTest::addColumn<QString>("problem");
    QTest::newRow("empty: this bench's SQLite file") << QString() << QStringLiteral("sqlite:/data/records.sqlite") << QString();
    QTest::newRow("a server") << QStringLiteral("postgresql://bench@db.factory:5433/line1")
                              << QStringLiteral("postgresql://bench@db.factory:5433/line1") << QString();
    QTest::newRow("default port, postgres scheme") << QStringLiteral("postgres://bench@db.factory/line1")
                                                   << QStringLiteral("postgresql://bench@db.factory:5432/line1") << QString();
    QTest::newRow("a password") << QStringLiteral("postgresql://bench:hunter2@db.factory/line1") << QString()
                                << QStringLiteral("carries a password");
    QTest::newRow("a password as an option") << QStringLiteral("postgresql://bench@db.factory/line1?password=hunter2")
                                             << QString() << QStringLiteral("carries a password");
    QTest::newRow("no database") << QStringLiteral("postgresql://bench@db.factory") << QString()
                                 << QStringLiteral("names no database");
    QTest::newRow("another kind") << QStringLiteral("mysql://bench@db.factory/line1") << QString()
                                  << QStringLiteral("no PostgreSQL address");
  }
  void location_fromTheSetting() {
    QFETCH(QString, setting);
    QFETCH(QString, identity);
    QFETCH(QString, problem);
    const ParsedStoreLocation parsed = parseStoreLocation(setting, QStringLiteral("/data/records.sqlite"));
    if (identity.isEmpty()) {
      QVERIFY(!parsed.location);
      QVERIFY2(parsed.problem.contains(problem), qPrintable(parsed.problem));
      QVERIFY(!parsed.problem.contains(QStringLiteral("hunter2")));
    } else {
      QVERIFY2(parsed.location, qPrintable(parsed.problem));
      QCOMPARE(parsed.location->identity(), identity);
    }
  }

  // Results kept on the bench leave the journal only once the store has them, in order, each for its own store;
  // a line that is no result (cut short by a power cut) is left as it is.
  void journal_drainsInOrder_keepsWhatTheStoreRefused() {
    QTemporaryDir folder;
    ResultJournal journal(folder.filePath(QStringLiteral("journal.jsonl")));
    RunRecord one, two, other;
    one.token = QStringLiteral("t1");
    one.number = 1;
    one.result = RunRecord::Result::Programmed;
    two.token = QStringLiteral("t2");
    two.number = 2;
    other.token = QStringLiteral("t3");
    QVERIFY(!journal.append(QStringLiteral("store-a"), one));
    QVERIFY(!journal.append(QStringLiteral("store-b"), other));
    QVERIFY(!journal.append(QStringLiteral("store-a"), two));
    {
      QFile f(journal.path());
      QVERIFY(f.open(QIODevice::Append));
      f.write("{\"store\":\"store-a\",\"tok");
    }
    QCOMPARE(journal.waiting(QStringLiteral("store-a")), 2);

    QStringList offered;
    const auto stuck = journal.drain(QStringLiteral("store-a"), [&](const RunRecord& r) -> std::optional<QString> {
      offered.append(r.token);
      if (r.token == QStringLiteral("t2"))
        return QStringLiteral("the server went away");
      return std::nullopt;
    });
    QCOMPARE(stuck, std::optional<QString>(QStringLiteral("the server went away")));
    QCOMPARE(offered, QStringList({QStringLiteral("t1"), QStringLiteral("t2")}));
    QCOMPARE(journal.waiting(QStringLiteral("store-a")), 1);
    QVERIFY(!journal.drain(QStringLiteral("store-a"), [](const RunRecord&) { return std::optional<QString>(); }));
    QCOMPARE(journal.waiting(QStringLiteral("store-a")), 0);
    QCOMPARE(journal.waiting(QStringLiteral("store-b")), 1);
    QFile f(journal.path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().endsWith("{\"store\":\"store-a\",\"tok\n"));
  }

  // The store as the window uses it: calls return at once, answers come as signals. The server stopped mid-run: the
  // result waits in the journal, and is written once when the server is back.
  void serverAway_resultWaitsInTheJournal_writtenOnceWhenBack() {
    QTemporaryDir folder;
    test::FakeClock clock;
    test::FakeTimerFactory timers(clock);
    StoreSetup setup{stores->location(Backend::PostgreSQL), {QStringLiteral("bench-9"), 60s},
                     folder.filePath(QStringLiteral("journal.jsonl")), {}};
    RecordStore store(setup, timers);
    store.start();
    store.openBatch(QUuid::createUuid().toByteArray(), QStringLiteral("units.csv"), 2);
    QVERIFY(test::waitUntil(&store, &RecordStore::idle, [&] { return store.pending() == 0 && !store.batch().isEmpty(); }));
    QVERIFY(store.health().reachable);
    QVERIFY2(store.health().caption().startsWith(QStringLiteral("PostgreSQL benches: ")), qPrintable(store.health().caption()));

    std::optional<Claim> claim;
    QObject::connect(&store, &RecordStore::claimed, &store, [&](const Claim& c) { claim = c; });
    store.claim(request(1));
    QVERIFY(test::waitUntil(&store, &RecordStore::claimed, [&] { return claim.has_value(); }));
    QCOMPARE(claim->outcome, Claim::Outcome::Claimed);
    QCOMPARE(store.record(1).status, StoredRecord::Status::InProgress);

    QVERIFY(stores->postgres.stop());
    std::optional<bool> stored;
    QObject::connect(&store, &RecordStore::written, &store, [&](const RunRecord&, WriteOutcome o, const QString&) { stored = o == WriteOutcome::Stored; });
    store.write(result(*claim, QStringLiteral("bench-9"), RunRecord::Result::Programmed, QStringLiteral("U9")));
    QVERIFY(test::waitUntil(&store, &RecordStore::written, [&] { return stored.has_value(); }, 20s));
    QCOMPARE(*stored, false);
    QVERIFY(test::waitUntil(&store, &RecordStore::idle, [&] { return store.pending() == 0; }, 20s));
    QCOMPARE(store.health().waitingResults, 1);
    QVERIFY2(store.health().caption().contains(QStringLiteral("cannot be reached")), qPrintable(store.health().caption()));
    QVERIFY(store.health().caption().endsWith(QStringLiteral("1 result waits to be written")));

    QVERIFY2(stores->postgres.restart(), qPrintable(stores->postgres.problem()));
    store.refresh();
    QVERIFY(test::waitUntil(&store, &RecordStore::changed, [&] { return store.health().reachable; }, 20s));
    QCOMPARE(store.health().waitingResults, 0);
    QCOMPARE(store.record(1).status, StoredRecord::Status::Programmed);
    QCOMPARE(store.record(1).humanSerial, QStringLiteral("U9"));
    auto db = stores->open(Backend::PostgreSQL, QStringLiteral("bench-0"));
    QString problem;
    QCOMPARE(db->results(store.batch(), &problem)->size(), 1);
  }
};

QTEST_MAIN(TestRecordStore)
#include "test_record_store.moc"
