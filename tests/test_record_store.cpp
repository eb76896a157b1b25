#include "direct_sql.h"
#include "private_postgres.h"
#include "store/journal_writer.h"
#include "store/record_identity.h"
#include "store/record_store.h"
#include "store/result_journal.h"
#include "store/store_database.h"
#include "fake_platform.h"
#include "platform/qt_timer.h"
#include "wait.h"
#include "words/store_words.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <numeric>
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

// The records of the case under way are named after its batch: a record is known by its name in every batch of
// the store, and cases share a store.
QString caseRecords;

// A batch no other case uses: cases share a store, never a batch.
QString freshBatch() {
  const QString batch = QUuid::createUuid().toString(QUuid::Id128);
  caseRecords = batch.left(8);
  return batch;
}

ClaimRequest request(int number, bool rework = false) {
  const QString instance = caseRecords + QStringLiteral(" A%1").arg(number);
  return {number, instance, instance + QStringLiteral(",Hall 2"), rework, {}};
}

// Two units, as the simulator would have them on two benches.
const UnitSerials unitA{QStringLiteral("7D101234"), QStringLiteral("7D201234")};
const UnitSerials unitB{QStringLiteral("7D105678"), QStringLiteral("7D205678")};

RunRecord result(const Claim& claim, const QString& bench, RunRecord::Result kind, const QString& human = {},
                 const UnitSerials& unit = unitA) {
  RunRecord r;
  r.token = claim.token;
  r.batch = claim.batch;
  r.number = claim.number;
  r.bench = bench;
  r.result = kind;
  r.rework = claim.rework;
  r.finishedMs = QDateTime::currentMSecsSinceEpoch();
  r.humanSerial = human;
  r.relaySerial = unit.relay;
  r.displaySerial = unit.display;
  r.identitySent = kind == RunRecord::Result::Programmed;
  r.step = kind == RunRecord::Result::Programmed ? QStringLiteral("complete") : QStringLiteral("identity");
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

// A bench's store on the private PostgreSQL server, its journal in `folder`.
StoreSetup onPostgres(const QString& bench, const QTemporaryDir& folder) {
  return {stores->location(Backend::PostgreSQL), {bench, 60s}, folder.filePath(QStringLiteral("journal.jsonl")), {}};
}

// As if the lease of the record's claim had run out.
void expire(Backend backend, const QString& batch, int number) {
  test::executeSql(stores->location(backend),
          QStringLiteral("UPDATE records SET lease_until_ms = 0 WHERE batch = '%1' AND number = %2").arg(batch).arg(number));
}

void backends() {
  QTest::addColumn<Backend>("backend");
  QTest::newRow("SQLite") << Backend::SQLite;
  QTest::newRow("PostgreSQL") << Backend::PostgreSQL;
}

}  // namespace

Q_DECLARE_METATYPE(Backend)
Q_DECLARE_METATYPE(strovane::WriteOutcome)
Q_DECLARE_METATYPE(strovane::StoredRecord::Status)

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
    QCOMPARE(rows->at(1).instance, request(1).instance);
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

  // A bench that stops showing signs of life loses its claim when its lease runs out, and is told so when it renews
  // or asks leave to write; the record goes to the next bench. Its result, should it come after all, never overwrites
  // that bench's live claim: it is kept beside it as a conflict, counted on the record.
  void leaseRunsOut_claimLost_lateResultKeptAsConflict_data() { backends(); }
  void leaseRunsOut_claimLost_lateResultKeptAsConflict() {
    QFETCH(Backend, backend);
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    auto b = stores->open(backend, QStringLiteral("bench-2"));
    const QString batch = freshBatch();
    QVERIFY(!a->registerBatch(batch, QStringLiteral("units.csv"), 4));
    const Claim held = a->claim(batch, request(4));
    QCOMPARE(b->claim(batch, request(4)).outcome, Claim::Outcome::HeldElsewhere);
    QCOMPARE(a->renew(held.token), ClaimCheck::Held);

    expire(backend, batch, 4);
    QCOMPARE(stateOf(*b, batch, 4).status, StoredRecord::Status::Free);
    QCOMPARE(a->renew(held.token), ClaimCheck::Lost);
    QCOMPARE(a->confirmWriting(held.token, unitA).check, ClaimCheck::Lost);
    const Claim taken = b->claim(batch, request(4));
    QCOMPARE(taken.outcome, Claim::Outcome::Claimed);

    QVERIFY(!a->write(result(held, QStringLiteral("bench-1"), RunRecord::Result::Programmed, QStringLiteral("U1"))));
    const StoredRecord during = stateOf(*b, batch, 4);
    QCOMPARE(during.status, StoredRecord::Status::InProgress);
    QCOMPARE(during.bench, QStringLiteral("bench-2"));
    QCOMPARE(during.conflicts, 1);
    QCOMPARE(b->renew(taken.token), ClaimCheck::Held);
    QVERIFY(!b->write(result(taken, QStringLiteral("bench-2"), RunRecord::Result::Programmed, QStringLiteral("U2"))));
    const StoredRecord r = stateOf(*a, batch, 4);
    QCOMPARE(r.status, StoredRecord::Status::Programmed);
    QCOMPARE(r.bench, QStringLiteral("bench-2"));
    QCOMPARE(r.humanSerial, QStringLiteral("U2"));
    QCOMPARE(r.conflicts, 1);
    QString problem;
    const auto rows = a->results(batch, &problem);
    QVERIFY2(rows, qPrintable(problem));
    QCOMPARE(rows->size(), 2);
    QCOMPARE(std::count_if(rows->cbegin(), rows->cend(), [](const TraceRow& t) { return t.conflict; }), 1);
    for (const TraceRow& t : *rows)
      QCOMPARE(t.conflict, t.bench == QStringLiteral("bench-1"));
  }

  // Once a unit has heard a record's identity, the record is bound to it, however its run ends: a claim that ran out
  // while writing leaves it unknown, a run that failed after the first identity write leaves it partly written. Either
  // is given to any bench that asks, but only that unit may be written with it (the retry after a mended cable, or
  // the unit carried to another bench), until it completes or a person resolves it; a result that comes late from
  // its unit settles it. A claim whose lease ran out is not renewed.
  void boundRecord_onlyItsUnitMayWriteIt_untilCompletedOrResolved_data() { backends(); }
  void boundRecord_onlyItsUnitMayWriteIt_untilCompletedOrResolved() {
    QFETCH(Backend, backend);
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    auto b = stores->open(backend, QStringLiteral("bench-2"));
    const QString batch = freshBatch();
    QVERIFY(!a->registerBatch(batch, QStringLiteral("units.csv"), 8));
    const Claim five = a->claim(batch, request(5));
    const Claim six = a->claim(batch, request(6));
    const Claim seven = a->claim(batch, request(7));
    for (const Claim& c : {five, six, seven})
      QCOMPARE(a->confirmWriting(c.token, unitA).check, ClaimCheck::Held);
    QCOMPARE(stateOf(*b, batch, 5).unit, unitA);
    for (int number : {5, 6, 7})
      expire(backend, batch, number);
    QCOMPARE(a->renew(seven.token), ClaimCheck::Lost);
    const StoredRecord unknown = stateOf(*b, batch, 5);
    QCOMPARE(unknown.status, StoredRecord::Status::Unknown);
    QCOMPARE(unknown.unit, unitA);
    QCOMPARE(unknown.bench, QStringLiteral("bench-1"));

    // Another unit: refused before it hears anything, and the record is as it was once the claim is given back.
    const Claim other = b->claim(batch, request(5));
    QCOMPARE(other.outcome, Claim::Outcome::Claimed);
    const ClaimAnswer refused = b->confirmWriting(other.token, unitB);
    QCOMPARE(refused.check, ClaimCheck::Refused);
    QCOMPARE(refused.holder.status, StoredRecord::Status::Unknown);
    QCOMPARE(refused.holder.unit, unitA);
    QVERIFY(!b->write(result(other, QStringLiteral("bench-2"), RunRecord::Result::Released)));
    QCOMPARE(stateOf(*a, batch, 5).status, StoredRecord::Status::Unknown);
    // The same unit, on another bench: it completes the record.
    const Claim same = b->claim(batch, request(5));
    QCOMPARE(b->confirmWriting(same.token, unitA).check, ClaimCheck::Held);
    QVERIFY(!b->write(result(same, QStringLiteral("bench-2"), RunRecord::Result::Programmed, QStringLiteral("U5"))));
    QCOMPARE(stateOf(*a, batch, 5).status, StoredRecord::Status::Programmed);

    // A run that failed after the first identity write: partly written, and its own unit may retry.
    const Claim two = a->claim(batch, request(2));
    QCOMPARE(a->confirmWriting(two.token, unitA).check, ClaimCheck::Held);
    RunRecord stopped = result(two, QStringLiteral("bench-1"), RunRecord::Result::Failed);
    stopped.identitySent = true;
    stopped.step = QStringLiteral("memory_writes");
    QVERIFY(!a->write(stopped));
    const StoredRecord partly = stateOf(*b, batch, 2);
    QCOMPARE(partly.status, StoredRecord::Status::PartlyWritten);
    QCOMPARE(partly.unit, unitA);
    QCOMPARE(partly.stoppedAt, QStringLiteral("memory_writes"));
    NextClaimRequest next;
    next.choices = {request(2), request(8)};
    QCOMPARE(b->claimNext(batch, next).number, 8);  // the next free record passes a bound one by
    const Claim elsewhere = b->claim(batch, request(2));
    QCOMPARE(b->confirmWriting(elsewhere.token, unitB).check, ClaimCheck::Refused);
    QVERIFY(!b->write(result(elsewhere, QStringLiteral("bench-2"), RunRecord::Result::Failed)));  // before writing
    QCOMPARE(stateOf(*a, batch, 2).status, StoredRecord::Status::PartlyWritten);
    const Claim retry = a->claim(batch, request(2));
    QCOMPARE(a->confirmWriting(retry.token, unitA).check, ClaimCheck::Held);

    // A person who wiped the unit frees the record; then any unit may take it.
    QVERIFY(!b->resolve({batch, 6, false, QStringLiteral("bench-2"), QStringLiteral("unit checked: memory blank")}));
    const StoredRecord resolved = stateOf(*b, batch, 6);
    QCOMPARE(resolved.status, StoredRecord::Status::Free);
    QCOMPARE(resolved.resolution, QStringLiteral("free"));
    QCOMPARE(resolved.resolvedBy, QStringLiteral("bench-2"));
    QCOMPARE(resolved.resolveReason, QStringLiteral("unit checked: memory blank"));
    const auto again = b->resolve({batch, 6, true, QStringLiteral("bench-2"), QStringLiteral("twice")});
    QVERIFY(again);
    QVERIFY2(again->contains(QStringLiteral("is free")), qPrintable(*again));
    const Claim freed = b->claim(batch, request(6));
    QCOMPARE(b->confirmWriting(freed.token, unitB).check, ClaimCheck::Held);

    // The result of 7 arrives late (from a journal), its claim still the record's: it settles the record.
    QVERIFY(!a->write(result(seven, QStringLiteral("bench-1"), RunRecord::Result::Programmed, QStringLiteral("U7"))));
    const StoredRecord settled = stateOf(*b, batch, 7);
    QCOMPARE(settled.status, StoredRecord::Status::Programmed);
    QCOMPARE(settled.humanSerial, QStringLiteral("U7"));
    QCOMPARE(settled.conflicts, 0);

    QString problem;
    const auto rows = b->results(batch, &problem);
    QVERIFY2(rows, qPrintable(problem));
    const auto resolution = std::find_if(rows->cbegin(), rows->cend(), [](const TraceRow& t) { return t.number == 6; });
    QVERIFY(resolution != rows->cend());
    QCOMPARE(resolution->result, QStringLiteral("resolved free"));
    QCOMPARE(resolution->text, QStringLiteral("unit checked: memory blank"));
  }

  // A rework programs the unit that holds the record again, and no other.
  void rework_onlyOfTheUnitThatHoldsTheRecord_data() { backends(); }
  void rework_onlyOfTheUnitThatHoldsTheRecord() {
    QFETCH(Backend, backend);
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    const QString batch = freshBatch();
    QVERIFY(!a->registerBatch(batch, QStringLiteral("units.csv"), 1));
    const Claim first = a->claim(batch, request(1));
    QCOMPARE(a->confirmWriting(first.token, unitA).check, ClaimCheck::Held);
    QVERIFY(!a->write(result(first, QStringLiteral("bench-1"), RunRecord::Result::Programmed, QStringLiteral("U1"))));
    const Claim rework = a->claim(batch, request(1, true));
    QCOMPARE(rework.outcome, Claim::Outcome::Claimed);
    const ClaimAnswer refused = a->confirmWriting(rework.token, unitB);
    QCOMPARE(refused.check, ClaimCheck::Refused);
    QCOMPARE(refused.holder.status, StoredRecord::Status::Programmed);
    QCOMPARE(refused.holder.unit, unitA);
    QCOMPARE(a->confirmWriting(rework.token, unitA).check, ClaimCheck::Held);
  }

  // A record is known by its identity, whatever file it comes from: the same records in a re-saved, reordered or
  // mended file show the states they have, and a claim or a write of one is refused while another record with its
  // Instance or its key is in progress, or held by another unit; the refusal names that record's file and number.
  void sameIdentityInAnotherFile_sharesItsState_data() { backends(); }
  void sameIdentityInAnotherFile_sharesItsState() {
    QFETCH(Backend, backend);
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    auto b = stores->open(backend, QStringLiteral("bench-2"));
    const QString first = freshBatch();
    const QString resaved = freshBatch();
    const QString id = first.left(6);  // the records' names, of this case alone
    const auto record = [&](int number, const QString& name, const QString& key) {
      ClaimRequest r = request(number);
      r.instance = id + name;
      r.keyHash = key.isEmpty() ? QString() : keyHashOf(id + key);
      return r;
    };
    QVERIFY(!a->registerBatch(first, QStringLiteral("units.csv"), 5));
    const Claim three = a->claim(first, record(3, QStringLiteral(" A3"), QStringLiteral("K3")));
    QCOMPARE(a->confirmWriting(three.token, unitA).check, ClaimCheck::Held);
    QVERIFY(!a->write(result(three, QStringLiteral("bench-1"), RunRecord::Result::Programmed, QStringLiteral("U3"))));
    QCOMPARE(a->claim(first, record(5, QStringLiteral(" A5"), {})).outcome, Claim::Outcome::Claimed);

    // The file re-saved: record 3 where it was, the key of 3 on another line under a mended name, 5 moved to line 1.
    QVERIFY(!b->registerBatch(resaved, QStringLiteral("units-v2.csv"), 5));
    const QList<RecordIdentity> identities{{1, id + QStringLiteral(" A5"), {}},
                                          {2, id + QStringLiteral(" A2"), keyHashOf(id + QStringLiteral("K2"))},
                                          {3, id + QStringLiteral(" A3"), keyHashOf(id + QStringLiteral("K3"))},
                                          {4, id + QStringLiteral(" A3 mended"), keyHashOf(id + QStringLiteral("K3"))},
                                          {5, id + QStringLiteral(" A6"), {}}};
    int registered = 0;
    QVERIFY(!b->registerIdentities(resaved, identities, registered, 1000));
    QCOMPARE(registered, 5);
    QString problem;
    const auto changes = b->changesSince(resaved, 0, &problem);
    QVERIFY2(changes, qPrintable(problem));
    QMap<int, StoredRecord> shown;
    for (const StoredRecord& r : changes->sameIdentity)
      shown.insert(r.number, r);
    QCOMPARE(shown.keys(), QList<int>({1, 3, 4}));
    QCOMPARE(shown[3].status, StoredRecord::Status::Programmed);
    QCOMPARE(shown[3].sameIdentityFile, QStringLiteral("units.csv"));
    QCOMPARE(shown[3].sameIdentityNumber, 3);
    QCOMPARE(shown[4].status, StoredRecord::Status::Programmed);
    QCOMPARE(shown[1].status, StoredRecord::Status::InProgress);
    // Read again: only what changed since (and what is in progress) comes back.
    QCOMPARE(a->claim(first, record(6, QStringLiteral(" A6"), {})).outcome, Claim::Outcome::Claimed);
    const auto again = b->changesSince(resaved, changes->seen, &problem);
    QVERIFY2(again, qPrintable(problem));
    QList<int> changed;
    for (const StoredRecord& r : again->sameIdentity)
      changed.append(r.number);
    std::sort(changed.begin(), changed.end());
    QCOMPARE(changed, QList<int>({5}));  // just claimed
    // The same read for a file larger than every other the store holds (read from the other side): the same records.
    test::executeSql(stores->location(backend),
                     QStringLiteral("UPDATE batches SET record_count = 100000000 WHERE sha256 = '%1'").arg(resaved));
    const auto large = b->changesSince(resaved, 0, &problem);
    QVERIFY2(large, qPrintable(problem));
    QList<int> shownLarge;
    for (const StoredRecord& r : large->sameIdentity)
      if (!shownLarge.contains(r.number))
        shownLarge.append(r.number);
    std::sort(shownLarge.begin(), shownLarge.end());
    QCOMPARE(shownLarge, QList<int>({1, 3, 4, 5}));

    const Claim byName = b->claim(resaved, record(3, QStringLiteral(" A3"), QStringLiteral("K3")));
    QCOMPARE(byName.outcome, Claim::Outcome::Programmed);
    QCOMPARE(byName.record.sameIdentityFile, QStringLiteral("units.csv"));
    QCOMPARE(byName.record.sameIdentityNumber, 3);
    QCOMPARE(byName.record.bench, QStringLiteral("bench-1"));
    QCOMPARE(b->claim(resaved, record(4, QStringLiteral(" A3 mended"), QStringLiteral("K3"))).outcome,
             Claim::Outcome::Programmed);  // by its key alone
    QCOMPARE(b->claim(resaved, record(1, QStringLiteral(" A5"), {})).outcome, Claim::Outcome::HeldElsewhere);
    NextClaimRequest next;
    for (const RecordIdentity& r : identities)
      next.choices.append(record(r.number, r.instance.mid(id.size()), {}));
    next.choices[2].keyHash = identities[2].keyHash;
    next.choices[3].keyHash = identities[3].keyHash;
    QCOMPARE(b->claimNext(resaved, next).number, 2);

    // The rework of the unit that holds record 3, from the re-saved file: that unit only.
    const Claim rework = b->claim(resaved, [&] {
      ClaimRequest r = record(3, QStringLiteral(" A3"), QStringLiteral("K3"));
      r.rework = true;
      return r;
    }());
    QCOMPARE(rework.outcome, Claim::Outcome::Claimed);
    const ClaimAnswer other = b->confirmWriting(rework.token, unitB);
    QCOMPARE(other.check, ClaimCheck::Refused);
    QCOMPARE(other.holder.sameIdentityFile, QStringLiteral("units.csv"));
    QCOMPARE(b->confirmWriting(rework.token, unitA).check, ClaimCheck::Held);
  }

  // A result whose claim is no longer its record's, from a unit that heard the record's identity: that unit holds the
  // record, or part of it, whatever the store said meanwhile. It never leaves the record free, never overwrites
  // another unit's, and is kept as a conflict; one whose unit heard nothing changes nothing.
  void lateResult_keptAsConflict_neverLeavesTheRecordFree_data() {
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("meanwhile");  // what became of the record after the late bench's claim ran out
    QTest::addColumn<bool>("reachedUnit");   // the late result's unit heard the record's identity
    QTest::addColumn<WriteOutcome>("kept");
    QTest::addColumn<StoredRecord::Status>("then");
    QTest::addColumn<QString>("boundTo");  // the unit the record is bound to after; empty: as before
    for (const Backend backend : {Backend::SQLite, Backend::PostgreSQL}) {
      const char* name = backend == Backend::SQLite ? "SQLite" : "PostgreSQL";
      const auto row = [&](const char* what) -> QTestData& { return QTest::addRow("%s: %s", name, what) << backend; };
      row("freed, then its unit's result") << QStringLiteral("freed") << true << WriteOutcome::ConflictUnknown
                                           << StoredRecord::Status::Unknown << unitA.relay;
      row("freed, then a result that wrote nothing") << QStringLiteral("freed") << false << WriteOutcome::Stored
                                                     << StoredRecord::Status::Free << QString();
      row("claimed elsewhere, not written yet") << QStringLiteral("claimed") << true << WriteOutcome::ConflictUnknown
                                                << StoredRecord::Status::InProgress << unitA.relay;
      row("programmed into another unit") << QStringLiteral("programmed") << true << WriteOutcome::Conflict
                                          << StoredRecord::Status::Programmed << unitB.relay;
    }
  }
  void lateResult_keptAsConflict_neverLeavesTheRecordFree() {
    QFETCH(Backend, backend);
    QFETCH(QString, meanwhile);
    QFETCH(bool, reachedUnit);
    QFETCH(WriteOutcome, kept);
    QFETCH(StoredRecord::Status, then);
    QFETCH(QString, boundTo);
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    auto b = stores->open(backend, QStringLiteral("bench-2"));
    const QString batch = freshBatch();
    QVERIFY(!a->registerBatch(batch, QStringLiteral("units.csv"), 1));
    const Claim late = a->claim(batch, request(1));
    QCOMPARE(a->confirmWriting(late.token, unitA).check, ClaimCheck::Held);
    expire(backend, batch, 1);
    QVERIFY(!b->resolve({batch, 1, false, QStringLiteral("bench-2"), QStringLiteral("wrongly freed")}));
    std::optional<Claim> other;
    if (meanwhile != QStringLiteral("freed"))
      other = b->claim(batch, request(1));
    if (meanwhile == QStringLiteral("programmed")) {
      QCOMPARE(b->confirmWriting(other->token, unitB).check, ClaimCheck::Held);
      QVERIFY(!b->write(result(*other, QStringLiteral("bench-2"), RunRecord::Result::Programmed, QStringLiteral("U2"), unitB)));
    }

    RunRecord r = result(late, QStringLiteral("bench-1"),
                         reachedUnit ? RunRecord::Result::Programmed : RunRecord::Result::Failed, QStringLiteral("U1"));
    WriteOutcome outcome = WriteOutcome::Lost;
    QVERIFY(!a->write(r, &outcome));
    QCOMPARE(outcome, kept);
    const StoredRecord after = stateOf(*b, batch, 1);
    QCOMPARE(after.status, then);
    QCOMPARE(after.conflicts, kept == WriteOutcome::Stored ? 0 : 1);
    if (!boundTo.isEmpty() && then != StoredRecord::Status::InProgress)
      QCOMPARE(after.unit.relay, boundTo);
    if (meanwhile == QStringLiteral("claimed")) {
      // The other bench's run may write the late result's unit only.
      QCOMPARE(b->confirmWriting(other->token, unitB).check, ClaimCheck::Refused);
      QCOMPARE(b->confirmWriting(other->token, unitA).check, ClaimCheck::Held);
    }
    QString problem;
    const auto rows = b->results(batch, &problem);
    QVERIFY2(rows, qPrintable(problem));
    QCOMPARE(std::count_if(rows->cbegin(), rows->cend(), [](const TraceRow& t) { return t.conflict; }),
             kept == WriteOutcome::Stored ? 0 : 1);
  }

  // Benches each take the next free record themselves, in one step: the first free one of their choices, never one
  // that another bench took, and none when none is left.
  void claimNext_takesTheFirstFreeRecord_neverOneTwice_data() { backends(); }
  void claimNext_takesTheFirstFreeRecord_neverOneTwice() {
    QFETCH(Backend, backend);
    constexpr int Records = 20;
    auto a = stores->open(backend, QStringLiteral("bench-1"));
    auto b = stores->open(backend, QStringLiteral("bench-2"));
    const QString batch = freshBatch();
    QVERIFY(!a->registerBatch(batch, QStringLiteral("units.csv"), Records));
    QVERIFY(!a->write(result(a->claim(batch, request(1)), QStringLiteral("bench-1"), RunRecord::Result::Programmed, QStringLiteral("U1"))));
    QCOMPARE(b->claim(batch, request(2)).outcome, Claim::Outcome::Claimed);
    NextClaimRequest all;
    for (int number = 1; number <= Records; ++number)
      all.choices.append(request(number));

    const Claim third = a->claimNext(batch, all);
    QCOMPARE(third.outcome, Claim::Outcome::Claimed);
    QCOMPARE(third.number, 3);
    QVERIFY(third.serverMs > 0);

    constexpr int Benches = 16;
    std::vector<int> numbers(Benches, 0);
    std::vector<std::thread> threads;
    const StoreLocation location = stores->location(backend);
    for (int i = 0; i < Benches; ++i)
      threads.emplace_back([&, i] {
        StoreDatabase db(location, {QStringLiteral("bench-t%1").arg(i), 60s});
        if (!db.open()) {
          const Claim c = db.claimNext(batch, all);
          numbers[size_t(i)] = c.outcome == Claim::Outcome::Claimed ? c.number : -1;
        }
      });
    for (std::thread& t : threads)
      t.join();
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> expected(Benches);
    std::iota(expected.begin(), expected.end(), 4);
    QCOMPARE(numbers, expected);

    QCOMPARE(b->claimNext(batch, all).number, 20);
    QCOMPARE(b->claimNext(batch, all).outcome, Claim::Outcome::NoneFree);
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
        // A bench the store did not answer within its bounds (sixteen at once on a loaded machine) asks again, as
        // its operator would: however often they ask, one bench has the record and every other is told so.
        for (int attempt = 0; attempt < 5 && outcomes[size_t(i)] == Claim::Outcome::Unreachable; ++attempt)
          if (db.isOpen() || !db.open())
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
    test::executeSql(location, QStringLiteral("INSERT INTO batches VALUES ('b1', 'units.csv', 2, 0, 'bench-1')"));
    test::executeSql(location, QStringLiteral("INSERT INTO records (batch, number, instance, status, programmed_by, programmed_ms, "
                                     "human_serial) VALUES ('b1', 1, 'Rack A1', 'programmed', 'bench-1', 1, 'U1')"));
    StoreDatabase current(location, {QStringLiteral("bench-2"), 60s});
    QVERIFY(!current.open());
    QCOMPARE(current.claim(QStringLiteral("b1"), request(1)).outcome, Claim::Outcome::Programmed);
    QCOMPARE(current.claim(QStringLiteral("b1"), request(2)).outcome, Claim::Outcome::Claimed);
    current.close();

    test::executeSql(location, QStringLiteral("UPDATE schema_version SET version = 99"));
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

  // Results kept on the bench leave the journal only once the store has them, in order, each for its own store. A
  // line cut short (a power cut mid-append) stays a line of its own: the next append never joins it. The journal is
  // not locked while the store is asked, so another program may keep a result meanwhile.
  void journal_drainsInOrder_keepsWhatTheStoreRefused() {
    QTemporaryDir folder;
    ResultJournal journal(folder.filePath(QStringLiteral("journal.jsonl")));
    ResultJournal otherProgram(journal.path());
    RunRecord one, two, other, late;
    one.token = QStringLiteral("t1");
    one.number = 1;
    one.result = RunRecord::Result::Programmed;
    two.token = QStringLiteral("t2");
    two.number = 2;
    other.token = QStringLiteral("t3");
    late.token = QStringLiteral("t4");
    QVERIFY(!journal.append(QStringLiteral("store-a"), one));
    QVERIFY(!journal.append(QStringLiteral("store-b"), other));
    {
      QFile f(journal.path());
      QVERIFY(f.open(QIODevice::Append));
      f.write("{\"store\":\"store-a\",\"tok");
    }
    QVERIFY(!journal.append(QStringLiteral("store-a"), two));
    {
      QFile f(journal.path());
      QVERIFY(f.open(QIODevice::Append));
      f.write("{\"written\":\"t");  // a mark cut short marks nothing, and drops nothing
    }
    QCOMPARE(journal.waiting(QStringLiteral("store-a")), 2);

    QStringList offered;
    const auto stuck = journal.drain(QStringLiteral("store-a"), [&](const RunRecord& r) -> std::optional<QString> {
      offered.append(r.token);
      if (r.token == QStringLiteral("t1"))
        return otherProgram.append(QStringLiteral("store-a"), late);
      return QStringLiteral("the server went away");
    });
    QCOMPARE(stuck, std::optional<QString>(QStringLiteral("the server went away")));
    QCOMPARE(offered, QStringList({QStringLiteral("t1"), QStringLiteral("t2")}));
    QCOMPARE(journal.waiting(QStringLiteral("store-a")), 2);  // t2, and t4 kept meanwhile
    QVERIFY(!journal.drain(QStringLiteral("store-a"), [](const RunRecord&) { return std::optional<QString>(); }));
    QCOMPARE(journal.waiting(QStringLiteral("store-a")), 0);
    QCOMPARE(journal.waiting(QStringLiteral("store-b")), 1);
    QFile f(journal.path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QVERIFY(lines.contains("{\"store\":\"store-a\",\"tok"));  // kept as it was, for someone to look at
    QVERIFY(lines.contains("{\"written\":\"t"));
  }

  // A result is kept in the journal the moment it is handed over, on the journal's own thread, and the answer says
  // whether it is on disk: a full disk says why, and the store is asked all the same.
  void journalWriter_keepsTheResultAtOnce_aFullDiskSaysWhy() {
    QTemporaryDir folder;
    QtTimerFactory timers;
    const QString full = folder.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(full));
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=64k"), QStringLiteral("tmpfs"), full});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
      QSKIP("cannot mount a small file system (root in a mount namespace of its own is needed)");
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {full}); });
    {
      QFile filler(full + QStringLiteral("/filler"));
      QVERIFY(filler.open(QIODevice::WriteOnly));
      const QByteArray block(4096, 'x');
      while (filler.write(block) == block.size() && filler.flush()) {
      }
    }
    RunRecord r;
    r.token = QStringLiteral("kept");
    r.number = 3;
    r.result = RunRecord::Result::Programmed;
    for (const QString& path : {folder.filePath(QStringLiteral("journal.jsonl")), full + QStringLiteral("/journal.jsonl")}) {
      JournalWriter writer(path);
      const std::optional<QString> problem = JournalWriter::waitFor(writer.append(QStringLiteral("store-a"), r));
      QVERIFY(writer.inFlight(r.token));  // until its write to the store is over
      writer.done(r.token);
      QVERIFY(!writer.inFlight(r.token));
      if (path.startsWith(full)) {
        QVERIFY(problem.has_value());
        QVERIFY2(problem->contains(QStringLiteral("disk full")) || problem->contains(QStringLiteral("space")),
                 qPrintable(*problem));
      } else {
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        QCOMPARE(ResultJournal(path).waitingFor(QStringLiteral("store-a")).size(), 1);
      }
    }

    // The store, its journal on the full disk: the result reaches the store all the same, and is not lost.
    StoreSetup setup{stores->location(Backend::SQLite), {QStringLiteral("bench-7"), 60s},
                     full + QStringLiteral("/journal.jsonl"), {}};
    RecordStore store(setup, timers);
    store.start();
    store.openBatch(freshBatch().toLatin1(), QStringLiteral("units.csv"), 1);
    std::optional<Claim> claim;
    QObject::connect(&store, &RecordStore::claimed, &store, [&](const Claim& c) { claim = c; });
    store.claim(request(1));
    QVERIFY(test::waitUntil(&store, &RecordStore::claimed, [&] { return claim.has_value(); }));
    std::optional<WriteOutcome> written;
    QObject::connect(&store, &RecordStore::written, &store, [&](const RunRecord&, WriteOutcome o, const QString&) { written = o; });
    store.write(result(*claim, QStringLiteral("bench-7"), RunRecord::Result::Programmed, QStringLiteral("U1")));
    QVERIFY(test::waitUntil(&store, &RecordStore::written, [&] { return written.has_value(); }));
    QCOMPARE(*written, WriteOutcome::Stored);
  }

  // A result keeps the step where its run stopped, and whether its unit heard the unit ID, through the journal; a line
  // journaled before they were kept still loads.
  void journal_keepsTheStep_readsOlderLines() {
    QTemporaryDir folder;
    ResultJournal journal(folder.filePath(QStringLiteral("journal.jsonl")));
    {
      QFile f(journal.path());
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{\"store\":\"store-a\",\"token\":\"t0\",\"batch\":\"b1\",\"number\":2,\"bench\":\"bench-1\","
              "\"result\":\"failed\",\"rework\":false,\"finishedMs\":1000,\"text\":\"Could not acquire relay serial "
              "number\"}\n");
    }
    RunRecord failed;
    failed.token = QStringLiteral("t1");
    failed.number = 3;
    failed.result = RunRecord::Result::Failed;
    failed.step = QStringLiteral("versions");
    QVERIFY(!journal.append(QStringLiteral("store-a"), failed));
    // A run that failed after the unit heard the unit ID: the unit holds part of the record, through the journal too.
    RunRecord partly = failed;
    partly.token = QStringLiteral("t2");
    partly.step = QStringLiteral("memory_writes");
    partly.identitySent = true;
    QVERIFY(!journal.append(QStringLiteral("store-a"), partly));
    {
      QFile f(journal.path());
      QVERIFY(f.open(QIODevice::Append));
      f.write("{\"store\":\"store-a\",\"token\":\"t3\",\"batch\":\"b1\",\"number\":4,\"bench\":\"bench-1\","
              "\"result\":\"failed\",\"rework\":false,\"finishedMs\":2000,\"step\":\"memory_writes\"}\n");
    }
    const QList<RunRecord> waiting = journal.waitingFor(QStringLiteral("store-a"));
    QCOMPARE(waiting.size(), 4);
    QCOMPARE(waiting[0].number, 2);
    QCOMPARE(waiting[0].result, RunRecord::Result::Failed);
    QCOMPARE(waiting[0].text, QStringLiteral("Could not acquire relay serial number"));
    QCOMPARE(waiting[0].step, QString());
    QCOMPARE(waiting[0].identitySent, false);
    QCOMPARE(waiting[1].step, QStringLiteral("versions"));
    QCOMPARE(waiting[1].identitySent, false);
    QCOMPARE(waiting[2].identitySent, true);
    QCOMPARE(waiting[3].identitySent, true);  // kept before the field was: its step says
  }

  // The store as the window uses it: calls return at once, answers come as signals. The server stopped mid-run: the
  // result waits in the journal, and is written once when the server is back.
  void serverAway_resultWaitsInTheJournal_writtenOnceWhenBack() {
    QTemporaryDir folder;
    test::FakeClock clock;
    test::FakeTimerFactory timers(clock);
    RecordStore store(onPostgres(QStringLiteral("bench-9"), folder), timers);
    store.start();
    store.openBatch(freshBatch().toLatin1(), QStringLiteral("units.csv"), 2);
    QVERIFY(test::waitUntil(&store, &RecordStore::idle, [&] { return store.pending() == 0 && !store.batch().isEmpty(); }));
    QVERIFY(store.health().reachable);
    QVERIFY2(storeHealthCaption(store.health()).startsWith(QStringLiteral("PostgreSQL benches: ")), qPrintable(storeHealthCaption(store.health())));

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
    QVERIFY2(storeHealthCaption(store.health()).contains(QStringLiteral("cannot be reached")), qPrintable(storeHealthCaption(store.health())));
    QVERIFY(storeHealthCaption(store.health()).endsWith(QStringLiteral("1 result waits to be written")));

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

  // A station's slots as the line page reads them: the latest of the changes made together, and, when the server was
  // away, written once it is back without the station changing anything; a flush answers once they are in.
  void stationSlots_theLatest_writtenAgainOnceTheServerIsBack() {
    QTemporaryDir folder;
    test::FakeClock clock;
    test::FakeTimerFactory timers(clock);
    RecordStore store(onPostgres(QStringLiteral("station-1"), folder), timers);
    store.start();
    QVERIFY(test::waitUntil(&store, &RecordStore::idle, [&] { return store.pending() == 0 && store.health().reachable; }));
    auto reader = stores->open(Backend::PostgreSQL, QStringLiteral("line"));
    const auto inStore = [&] {
      QString problem;
      const auto line = reader->lineReport(LineDay::of(QDateTime::currentMSecsSinceEpoch(), QTimeZone::utc()), &problem);
      QStringList shown;
      for (const StationFigures& station : line ? line->stations : QList<StationFigures>())
        if (station.bench == QStringLiteral("station-1"))
          for (const SlotFigures& s : station.slots)
            shown.append(s.slot.port + QLatin1Char(' ') + s.slot.state);
      return shown;
    };
    const auto slots = [](const char* first, const char* second) {
      BenchSlot one, two;
      one.port = QStringLiteral("/dev/ttyUSB0");
      one.state = QString::fromLatin1(first);
      two.port = QStringLiteral("/dev/ttyUSB1");
      two.state = QString::fromLatin1(second);
      return QList<BenchSlot>{one, two};
    };
    store.showSlots(slots("waiting", "waiting"));
    store.showSlots(slots("claiming", "waiting"));
    store.showSlots(slots("running", "waiting"));
    timers.advance(RecordStore::ShowSlotsAfter);
    QVERIFY(test::waitUntil(&store, &RecordStore::idle, [&] { return store.pending() == 0; }));
    QCOMPARE(inStore(), QStringList({"/dev/ttyUSB0 running", "/dev/ttyUSB1 waiting"}));

    QVERIFY(stores->postgres.stop());
    std::optional<QString> flushed;
    QObject::connect(&store, &RecordStore::slotsFlushed, &store, [&](const QString& problem) { flushed = problem; });
    store.showSlots(slots("passed", "running"));
    store.flushSlots();
    QVERIFY(test::waitUntil(&store, &RecordStore::slotsFlushed, [&] { return flushed.has_value(); }, 20s));
    QVERIFY(!flushed->isEmpty());
    QVERIFY2(stores->postgres.restart(), qPrintable(stores->postgres.problem()));
    reader = stores->open(Backend::PostgreSQL, QStringLiteral("line"));
    store.refresh();
    QVERIFY(test::waitUntil(&store, &RecordStore::idle, [&] { return store.pending() == 0 && store.health().reachable; }, 20s));
    QCOMPARE(inStore(), QStringList({"/dev/ttyUSB0 passed", "/dev/ttyUSB1 running"}));

    // Nothing new to write: the flush answers at once.
    flushed.reset();
    store.flushSlots();
    QCOMPARE(flushed, std::optional<QString>(QString()));
  }

  // The store taken down (the window closed, the command ended) while its server keeps the connection up and never
  // answers, a result waiting on it: nothing waits longer than the call bound, and the result is in the journal.
  void storeTakenDown_whileItsServerIsSilent_withinTheCallBound() {
    QTemporaryDir folder;
    QtTimerFactory timers;
    StoreSetup setup{stores->location(Backend::PostgreSQL), {QStringLiteral("bench-6"), 60s},
                     folder.filePath(QStringLiteral("journal.jsonl")), {}};
    auto store = std::make_unique<RecordStore>(setup, timers);
    store->start();
    store->openBatch(freshBatch().toLatin1(), QStringLiteral("units.csv"), 1);
    std::optional<Claim> claim;
    QObject::connect(store.get(), &RecordStore::claimed, store.get(), [&](const Claim& c) { claim = c; });
    store->claim(request(1));
    QVERIFY(test::waitUntil(store.get(), &RecordStore::claimed, [&] { return claim.has_value(); }, 20s));
    QCOMPARE(claim->outcome, Claim::Outcome::Claimed);
    QVERIFY(stores->postgres.freeze());
    const auto thaw = qScopeGuard([] { stores->postgres.thaw(); });
    std::optional<WriteOutcome> written;
    QObject::connect(store.get(), &RecordStore::written, store.get(), [&](const RunRecord&, WriteOutcome o, const QString&) { written = o; });
    store->write(result(*claim, QStringLiteral("bench-6"), RunRecord::Result::Programmed, QStringLiteral("U1")));
    QVERIFY(test::waitUntil(store.get(), &RecordStore::written, [&] { return written.has_value(); }, 20s));
    QCOMPARE(*written, WriteOutcome::Journaled);
    store->refresh();  // one more call, waiting on the silent server
    QElapsedTimer down;
    down.start();
    store.reset();
    QVERIFY2(down.elapsed() < RecordStore::CallTimeout.count(), qPrintable(QString::number(down.elapsed())));
    QCOMPARE(ResultJournal(setup.journalPath).waiting(setup.location.identity()), 1);
  }

  // A server that keeps the connection up and never answers (stopped with SIGSTOP), and one whose packets are all
  // dropped (the kernel's packet filter, in this test's own network namespace): every call is answered within its
  // bound, a result waits in the journal, and is written once the server answers again.
  void silentServer_callsAnsweredInTime_resultJournaledThenWritten_data() {
    QTest::addColumn<QString>("silence");
    QTest::newRow("server stopped") << QStringLiteral("stopped");
    QTest::newRow("packets dropped") << QStringLiteral("dropped");
  }
  void silentServer_callsAnsweredInTime_resultJournaledThenWritten() {
    QFETCH(QString, silence);
    QTemporaryDir folder;
    QtTimerFactory timers;
    StoreSetup setup{stores->location(Backend::PostgreSQL), {QStringLiteral("bench-8"), 60s},
                     folder.filePath(QStringLiteral("journal.jsonl")), {}};
    RecordStore store(setup, timers);
    store.start();
    store.openBatch(freshBatch().toLatin1(), QStringLiteral("units.csv"), 2);
    QVERIFY(test::waitUntil(&store, &RecordStore::changed, [&] { return store.health().reachable; }, 20s));
    std::optional<Claim> claim;
    QObject::connect(&store, &RecordStore::claimed, &store, [&](const Claim& c) { claim = c; });
    store.claim(request(1));
    QVERIFY(test::waitUntil(&store, &RecordStore::claimed, [&] { return claim.has_value(); }));
    QCOMPARE(claim->outcome, Claim::Outcome::Claimed);
    const Claim held = *claim;

    auto silent = [&](bool on) {
      if (silence == QStringLiteral("stopped"))
        return on ? stores->postgres.freeze() : stores->postgres.thaw();
      const QString port = QString::number(stores->postgres.port());
      const QString rules =
          on ? QStringLiteral("add table inet silence\n"
                              "add chain inet silence out { type filter hook output priority 0; }\n"
                              "add rule inet silence out tcp dport %1 drop\n"
                              "add rule inet silence out tcp sport %1 drop\n").arg(port)
             : QStringLiteral("delete table inet silence\n");
      QProcess nft;
      nft.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
      nft.write(rules.toUtf8());
      nft.closeWriteChannel();
      return nft.waitForFinished(10000) && nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0;
    };
    QVERIFY2(silent(true), "the server could not be silenced (nft needs the nftables package and root)");
    const auto bound = RecordStore::CallTimeout + 2s;
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<std::pair<WriteOutcome, QString>> written;
    QObject::connect(&store, &RecordStore::written, &store,
                     [&](const RunRecord&, WriteOutcome o, const QString& p) { written.emplace(o, p); });
    store.write(result(held, QStringLiteral("bench-8"), RunRecord::Result::Programmed, QStringLiteral("U8")));
    const bool answered = test::waitUntil(&store, &RecordStore::written, [&] { return written.has_value(); }, bound);
    const qint64 writeMs = elapsed.elapsed();
    claim.reset();
    store.claim(request(2));
    const bool claimAnswered = test::waitUntil(&store, &RecordStore::claimed, [&] { return claim.has_value(); }, bound);
    const bool spoken = silent(false);
    QVERIFY(answered);
    QCOMPARE(written->first, WriteOutcome::Journaled);
    QVERIFY(!written->second.isEmpty());  // why the store gave no answer
    QVERIFY2(writeMs < bound.count(), qPrintable(QString::number(writeMs)));
    QVERIFY(claimAnswered);
    QCOMPARE(claim->outcome, Claim::Outcome::Unreachable);
    QVERIFY(spoken);

    // The server answers again: the result leaves the journal, and the record is programmed.
    QVERIFY(test::waitUntil(&store, &RecordStore::changed, [&] {
      return store.health().reachable && store.health().waitingResults == 0 &&
             store.record(1).status == StoredRecord::Status::Programmed;
    }, 30s));
    QCOMPARE(store.record(1).humanSerial, QStringLiteral("U8"));
  }
};

QTEST_MAIN(TestRecordStore)
#include "test_record_store.moc"
