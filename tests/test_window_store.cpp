#include "window_on_sim.h"
#include "store/store_database.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// The window on the simulator with a record store of its own (an SQLite file), as a bench named bench-w.
struct StoreBench {
  QTemporaryDir data;
  StoreSetup setup;
  std::unique_ptr<test::WindowOnSim> b;

  StoreBench() {
    setup.location.sqlitePath = data.filePath(QStringLiteral("records.sqlite"));
    setup.options = {QStringLiteral("bench-w"), 60s};
    setup.journalPath = data.filePath(QStringLiteral("journal.jsonl"));
    SessionOptions options;
    options.store = setup;
    b = std::make_unique<test::WindowOnSim>(sim::UnitConfig{}, sim::Faults{}, options);
  }
  RecordStore& store() { return *b->w().session.store; }
  ClaimedRun& claimed() { return b->w().session.claimedRun; }
  bool storeSettled() {
    return test::waitUntil(&store(), &RecordStore::idle, [&] { return store().pending() == 0 && !store().batch().isEmpty(); });
  }
  // Program Unit, and everything it sets off to its end: the claim, the run, the result written.
  bool program() {
    QTest::mouseClick(b->w().cmdProgram, Qt::LeftButton);
    return test::waitUntil(&claimed(), &ClaimedRun::busyChanged, [&] { return !claimed().busy(); }) && storeSettled();
  }
  QVariant mark(int row, int role) const { return b->w().List1->model()->index(row, 0).data(role); }
};

}  // namespace

class TestWindowStore : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // A complete run marks its record programmed (the entry's text as it was, a mark and the details in its tooltip),
  // and the next free record is chosen, so that the next unit takes one click. The line under the list names the
  // store.
  void completeRun_marksTheRecord_andChoosesTheNextFree() {
    StoreBench s;
    s.b->prepare(0);
    QVERIFY(s.storeSettled());
    QCOMPARE(s.b->w().window.findChild<QLabel*>(QStringLiteral("RecordStoreHealth"))->text(),
             QStringLiteral("SQLite, this bench only"));
    const QString entry = s.mark(0, Qt::DisplayRole).toString();
    QVERIFY(s.program());
    QCOMPARE(s.b->lastLine(), QStringLiteral("PROGRAMMING COMPLETE"));
    QCOMPARE(s.store().record(1).status, StoredRecord::Status::Programmed);
    QCOMPARE(s.mark(0, Qt::DisplayRole).toString(), entry);
    QVERIFY(!s.mark(0, Qt::DecorationRole).value<QIcon>().isNull());
    const QString details = s.mark(0, Qt::ToolTipRole).toString();
    QVERIFY2(details.startsWith(QStringLiteral("Programmed on this bench (bench-w) at ")) &&
                 details.contains(QStringLiteral(" into KVB3101234_R501(1)\nRelay 7D101234, display 7D201234")),
             qPrintable(details));
    QCOMPARE(s.b->w().List1->currentIndex().row(), 1);
    QCOMPARE(s.b->w().session.records.selectedIndex(), 1);
    QCOMPARE(s.mark(1, Qt::ToolTipRole).toString(), QStringLiteral("Free"));
  }

  // A refresh that finds one record changed (another bench took it) signals that entry alone, and no refresh resets the
  // list; a refresh that finds nothing new signals nothing, though the record it reads again stays in progress.
  void refresh_signalsOnlyTheEntryThatChanged() {
    StoreBench s;
    s.b->prepare(0);
    QVERIFY(s.storeSettled());
    const QAbstractItemModel* list = s.b->w().List1->model();
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(list, &QAbstractItemModel::modelReset);

    StoreDatabase other(s.setup.location, {QStringLiteral("bench-x"), 60s});
    QVERIFY(!other.open());
    QCOMPARE(other.claim(s.store().batch(), {2, QStringLiteral("Rack B1"), {}, false}).outcome, Claim::Outcome::Claimed);
    s.store().refresh();
    QVERIFY(test::waitUntil(&s.store(), &RecordStore::changed,
                            [&] { return s.store().record(2).status == StoredRecord::Status::InProgress; }));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].value<QModelIndex>().row(), 1);
    QCOMPARE(changed[0][1].value<QModelIndex>().row(), 1);

    s.store().refresh();
    QVERIFY(s.storeSettled());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(reset.size(), 0);
  }

  // Another bench's progress shows at the next refresh, and its record is not programmed here; a programmed record is
  // programmed again only when the operator confirms a rework.
  void recordsOfOthers_andProgrammedOnes_needTheirTurnOrAConfirmation() {
    StoreBench s;
    s.b->prepare(0);
    QVERIFY(s.storeSettled());
    QVERIFY(s.program());  // record 1 programmed here; record 2 chosen

    StoreDatabase other(s.setup.location, {QStringLiteral("bench-x"), 60s});
    QVERIFY(!other.open());
    const Claim held = other.claim(s.store().batch(), {2, QStringLiteral("Rack B1"), {}, false});
    QVERIFY2(held.outcome == Claim::Outcome::Claimed, qPrintable(held.problem));
    s.store().refresh();
    QVERIFY(test::waitUntil(&s.store(), &RecordStore::changed,
                            [&] { return s.store().record(2).status == StoredRecord::Status::InProgress; }));
    QVERIFY(s.mark(1, Qt::ToolTipRole).toString().startsWith(QStringLiteral("In progress on bench-x since ")));
    const qsizetype heard = s.b->file(QStringLiteral("trace.jsonl")).size();
    QVERIFY(s.program());
    QTRY_VERIFY(!s.b->dialogs.messages.isEmpty());
    QVERIFY2(s.b->dialogs.messages.last().second.startsWith(QStringLiteral("Record 2 (Rack B1) is being programmed on bench-x (since ")) &&
                 s.b->dialogs.messages.last().second.endsWith(QStringLiteral("). Nothing was sent to the unit.")),
             qPrintable(s.b->dialogs.messages.last().second));
    QCOMPARE(s.b->file(QStringLiteral("trace.jsonl")).size(), heard);

    s.b->w().List1->setCurrentIndex(s.b->w().List1->model()->index(0, 0));
    s.b->dialogs.nextAnswer = false;
    QVERIFY(s.program());
    QTRY_COMPARE(s.b->dialogs.questions.size(), 1);
    QVERIFY2(s.b->dialogs.questions.first().second.startsWith(QStringLiteral("Record 1 (Rack A1) was programmed on bench-w at ")) &&
                 s.b->dialogs.questions.first().second.contains(QStringLiteral(" into KVB3101234_R501(1).\r\n\r\nProgram it again, as the rework")),
             qPrintable(s.b->dialogs.questions.first().second));
    QCOMPARE(s.b->file(QStringLiteral("trace.jsonl")).size(), heard);  // No: nothing sent

    s.b->dialogs.nextAnswer = true;
    QTest::mouseClick(s.b->w().cmdProgram, Qt::LeftButton);
    QTRY_COMPARE(s.b->dialogs.questions.size(), 2);
    QTRY_VERIFY(s.store().record(1).reworks == 1 && !s.claimed().busy());
    QCOMPARE(s.b->lastLine(), QStringLiteral("PROGRAMMING COMPLETE"));
  }
};

QTEST_MAIN(TestWindowStore)
#include "test_window_store.moc"
