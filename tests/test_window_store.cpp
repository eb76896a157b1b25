#include "direct_sql.h"
#include "window_on_sim.h"
#include "store/result_journal.h"
#include "store/store_database.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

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

  // Record `number` as a bench that was writing it when its claim ran out leaves it: unknown, once the window's store
  // has read it again.
  bool makeUnknown(int number, const QString& instance) {
    StoreDatabase other(setup.location, {QStringLiteral("bench-x"), 60s});
    if (other.open())
      return false;
    const Claim held = other.claim(store().batch(), {number, instance, {}, false, {}});
    if (held.outcome != Claim::Outcome::Claimed ||
        other.confirmWriting(held.token, {QStringLiteral("7D109999"), QStringLiteral("7D209999")}).check != ClaimCheck::Held)
      return false;
    other.close();
    test::executeSql(setup.location, QStringLiteral("UPDATE records SET lease_until_ms = 0 WHERE batch = '%1' AND number = %2")
                                         .arg(store().batch())
                                         .arg(number));
    store().refresh();
    return test::waitUntil(&store(), &RecordStore::changed,
                           [&] { return store().record(number).status == StoredRecord::Status::Unknown; });
  }
  // The window shown, its records read, and record 2 (Rack B1) left unknown by another bench.
  bool showWithRecordTwoUnknown() {
    b->prepare(0);
    if (!storeSettled())
      return false;
    b->w().window.show();
    return QTest::qWaitForWindowExposed(&b->w().window) && makeUnknown(2, QStringLiteral("Rack B1"));
  }
  // A right-click on the list entry of `row`; the record menu, when it opened.
  QMenu* rightClick(int row) {
    QListView* list = b->w().List1;
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &click);
    auto* menu = b->w().window.findChild<QMenu*>(QStringLiteral("RecordMenu"));
    return menu && menu->isVisible() ? menu : nullptr;
  }
  QString storeLine() const { return b->w().window.findChild<QLabel*>(QStringLiteral("RecordStoreHealth"))->text(); }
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

  // The store stops answering once the unit is being written (another program holds the SQLite file's lock): the unit
  // is finished all the same, and the line under the list says where its result went; it reaches the store once the
  // store answers again.
  void storeSilentAtTheEnd_resultWaitsInTheJournal_andTheWindowSaysSo() {
    StoreBench s;
    s.b->prepare(0);
    QVERIFY(s.storeSettled());
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    other.setDatabaseName(s.setup.location.sqlitePath);
    QVERIFY(other.open());
    QSqlQuery lock(other);
    QObject::connect(&s.b->w().session.programRun, &ProgramUnitRun::stepStarted, &s.store(), [&](RunStep step) {
      if (step == RunStep::MemoryWrites)
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    });
    QVERIFY(s.program());
    QCOMPARE(s.b->lastLine(), QStringLiteral("PROGRAMMING COMPLETE"));
    auto* health = s.b->w().window.findChild<QLabel*>(QStringLiteral("RecordStoreHealth"));
    QVERIFY2(health->text().contains(QStringLiteral("\nProgrammed. The record store did not answer; the result waits in "
                                                    "this bench's journal and is written when the store answers.")),
             qPrintable(health->text()));
    QVERIFY(lock.exec(QStringLiteral("COMMIT")));
    lock.finish();
    s.store().refresh();
    QVERIFY(test::waitUntil(&s.store(), &RecordStore::changed,
                            [&] { return s.store().record(1).status == StoredRecord::Status::Programmed; }, 20s));
    QCOMPARE(s.store().health().waitingResults, 0);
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
    QCOMPARE(other.claim(s.store().batch(), {2, QStringLiteral("Rack B1"), {}, false, {}}).outcome, Claim::Outcome::Claimed);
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
    const Claim held = other.claim(s.store().batch(), {2, QStringLiteral("Rack B1"), {}, false, {}});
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

  // A result this bench kept in its journal reaches the store after its claim ran out and a person freed the record:
  // the record is bound to that result's unit, and the line under the list says so, with a beep.
  void lateResultFromTheJournal_takesTheFreedRecord_andTheWindowSaysSo() {
    StoreBench s;
    s.b->prepare(0);
    QVERIFY(s.storeSettled());
    StoreDatabase earlier(s.setup.location, s.setup.options);
    QVERIFY(!earlier.open());
    const Claim held = earlier.claim(s.store().batch(), {2, QStringLiteral("Rack B1"), {}, false, {}});
    QCOMPARE(held.outcome, Claim::Outcome::Claimed);
    QCOMPARE(earlier.confirmWriting(held.token, {QStringLiteral("7D101236"), QStringLiteral("7D201236")}).check,
             ClaimCheck::Held);
    test::executeSql(s.setup.location, QStringLiteral("UPDATE records SET lease_until_ms = 0 WHERE number = 2"));
    QVERIFY(!earlier.resolve({s.store().batch(), 2, false, QStringLiteral("bench-w"), QStringLiteral("wrongly freed")}));
    earlier.close();
    RunRecord late;
    late.token = held.token;
    late.batch = held.batch;
    late.number = 2;
    late.bench = QStringLiteral("bench-w");
    late.result = RunRecord::Result::Programmed;
    late.finishedMs = QDateTime::currentMSecsSinceEpoch();
    late.relaySerial = QStringLiteral("7D101236");
    late.displaySerial = QStringLiteral("7D201236");
    late.identitySent = true;
    QVERIFY(!ResultJournal(s.setup.journalPath).append(s.setup.location.identity(), late));

    s.store().refresh();
    QVERIFY(test::waitUntil(&s.store(), &RecordStore::changed,
                            [&] { return s.store().record(2).status == StoredRecord::Status::Unknown; }));
    QVERIFY2(s.storeLine().contains(QStringLiteral("\nA result from this bench's journal came after its claim on record 2 "
                                                   "ran out: unit 7D101236 on bench-w at ")) &&
                 s.storeLine().endsWith(QStringLiteral("which was free: it is bound to that unit now. Check the unit, "
                                                       "then mark the record programmed or free.")),
             qPrintable(s.storeLine()));
    QCOMPARE(s.b->dialogs.beeps, 1);
    QVERIFY(s.mark(1, Qt::ToolTipRole).toString().startsWith(QStringLiteral("Unknown: it may have been programmed into unit "
                                                                             "7D101236 on this bench (bench-w) at ")));
  }

  // An unknown record is settled from its entry's menu: the reason asked for (OK only with one), the record marked as
  // chosen, the store keeping who and why, and the outcome in the line under the list. Only an unknown record's entry
  // offers the menu: the record chosen in the list is another, free one, and the record once marked offers nothing.
  void unknownRecord_isMarkedFromItsMenu_withAReason_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<StoredRecord::Status>("status");
    QTest::addColumn<QString>("word");
    QTest::newRow("free") << QStringLiteral("MarkFree") << StoredRecord::Status::Free << QStringLiteral("free");
    QTest::newRow("programmed") << QStringLiteral("MarkProgrammed") << StoredRecord::Status::Programmed
                                << QStringLiteral("programmed");
  }
  void unknownRecord_isMarkedFromItsMenu_withAReason() {
    QFETCH(QString, action);
    QFETCH(StoredRecord::Status, status);
    QFETCH(QString, word);
    StoreBench s;
    QVERIFY(s.showWithRecordTwoUnknown());
    QVERIFY(!s.rightClick(0));  // free

    QMenu* menu = s.rightClick(1);
    QVERIFY(menu);
    auto* mark = menu->findChild<QAction*>(action);
    QVERIFY(mark && mark->isEnabled());
    QCOMPARE(mark->text(), word == QStringLiteral("free") ? QStringLiteral("Mark free…") : QStringLiteral("Mark programmed…"));
    mark->trigger();
    menu->close();
    QDialog* dialog = s.b->w().window.findChild<QDialog*>(QStringLiteral("ResolveDialog"));
    QVERIFY(dialog && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal);
    const QString asked = dialog->findChild<QLabel*>(QStringLiteral("ResolveRecord"))->text();
    QVERIFY2(asked.startsWith(QStringLiteral("Record 2 (Rack B1): its result never arrived.\nMark it ") + word +
                              QStringLiteral(": unit 7D109999 on bench-x ")),
             qPrintable(asked));
    auto* reason = dialog->findChild<QLineEdit*>(QStringLiteral("ResolveReason"));
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>(QStringLiteral("ResolveButtons"))->button(QDialogButtonBox::Ok);
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(reason, QStringLiteral("  "));
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(reason, QStringLiteral("unit checked on bench-x"));
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);

    const QString outcome = QStringLiteral("Record 2 (Rack B1) is marked ") + word + QLatin1Char('.');
    QVERIFY(test::waitUntil(&s.store(), &RecordStore::changed, [&] {
      return s.store().record(2).status == status && s.storeLine().endsWith(outcome);
    }));
    const StoredRecord r = s.store().record(2);
    QCOMPARE(r.resolution, word);
    QCOMPARE(r.resolvedBy, QStringLiteral("bench-w"));
    QCOMPARE(r.resolveReason, QStringLiteral("unit checked on bench-x"));
    QCOMPARE(s.storeLine(), QStringLiteral("SQLite, this bench only\n") + outcome);
    QCOMPARE(s.b->dialogs.beeps, 0);
    QVERIFY(!s.rightClick(1));
    QCOMPARE(s.store().record(1).status, StoredRecord::Status::Free);  // the record chosen in the list untouched
  }

  // Another bench marked the record while the dialog was open: the store refuses this bench's word, the line under the
  // list says so (with a beep), and the other bench's word stands.
  void recordMarkedElsewhereMeanwhile_isNotResolvedAgain() {
    StoreBench s;
    QVERIFY(s.showWithRecordTwoUnknown());
    QMenu* menu = s.rightClick(1);
    QVERIFY(menu);
    menu->findChild<QAction*>(QStringLiteral("MarkProgrammed"))->trigger();
    menu->close();
    QDialog* dialog = s.b->w().window.findChild<QDialog*>(QStringLiteral("ResolveDialog"));
    QVERIFY(dialog);

    StoreDatabase other(s.setup.location, {QStringLiteral("bench-x"), 60s});
    QVERIFY(!other.open());
    QVERIFY(!other.resolve({s.store().batch(), 2, false, QStringLiteral("bench-x"), QStringLiteral("no record in the unit")}));
    other.close();
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("ResolveReason")), QStringLiteral("the unit holds it"));
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);

    QVERIFY(test::waitUntil(&s.store(), &RecordStore::changed,
                            [&] { return s.storeLine().contains(QStringLiteral("\nRecord 2 was not resolved: ")); }));
    QVERIFY2(s.storeLine().endsWith(QStringLiteral("record 2 is free: only a record whose unit heard its identity and "
                                                   "whose result never arrived (unknown), or whose run stopped after "
                                                   "that (partly written), is resolved")),
             qPrintable(s.storeLine()));
    QCOMPARE(s.b->dialogs.beeps, 1);
    const StoredRecord r = s.store().record(2);
    QCOMPARE(r.status, StoredRecord::Status::Free);
    QCOMPARE(r.resolvedBy, QStringLiteral("bench-x"));
    QCOMPARE(r.resolveReason, QStringLiteral("no record in the unit"));
  }
};

QTEST_MAIN(TestWindowStore)
#include "test_window_store.moc"
