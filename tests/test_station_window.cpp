/*
 * Checks how a slot's state reaches the operator, first on a bare SlotTile and then through a
 * whole StationWindow. The tile test renders one SlotState per phase and compares the headline,
 * detail and port labels, the caption's text colour and the headline's size. The window test joins
 * a simulated serial port, a temporary SQLite store and journal and four written records into a
 * UnitSession. It waits on the station's slotChanged signal as a unit is plugged in and out, and
 * drives the scan box. After the window closes, the test reads the store back as a separate
 * read-only bench.
 */
#include "app/slot_tile.h"
#include "app/station_window.h"
#include "bench_line.h"
#include "fake_platform.h"
#include "platform/qt_platform.h"
#include "session/unit_session.h"
#include "sim/serial_server.h"
#include "store/store_database.h"
#include "wait.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// Registers SlotState with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(strovane::SlotState)

using namespace strovane;
using namespace std::chrono_literals;

namespace {

constexpr colour::Value White = colour::White;

// Every row starts from these values: the port, relay serial 7D101234, record 3 and instance Rack
// A3. The expected headlines and details are spelled out from them, so a change here means
// changing those strings too.
SlotState stateOf(SlotState::Phase phase) {
  SlotState state;
  state.port = QStringLiteral("/dev/ttyUSB0");
  state.phase = phase;
  state.relaySerial = QStringLiteral("7D101234");
  state.record = 3;
  state.instance = QStringLiteral("Rack A3");
  return state;
}

// Searches all descendants of parent for a QLabel with that object name; the label must exist for
// this to return.
QString labelText(const QWidget& parent, const char* name) {
  return parent.findChild<QLabel*>(QLatin1String(name))->text();
}

}  // namespace

class TestStationWindow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each state as its tile shows it: the headline in large type, the line under it, and the tile's colour.
  void tile_showsEachState_data() {
    QTest::addColumn<SlotState>("state");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("whiteOnColour");
    SlotState passed = stateOf(SlotState::Phase::Passed);
    passed.text = QStringLiteral("KVB3101234_R501(1)");
    SlotState failed = stateOf(SlotState::Phase::Failed);
    failed.text = QStringLiteral("Could not acquire display version");
    SlotState refused = stateOf(SlotState::Phase::Refused);
    refused.text = QStringLiteral("Incorrect unit type (KVB36): no record of the file left is of its type.");
    SlotState running = stateOf(SlotState::Phase::Running);
    // Only the running row sets a step, and its detail line expects this step to be shown as step
    // 6 of 7.
    running.step = RunStep::MemoryWrites;
    QTest::newRow("waiting") << stateOf(SlotState::Phase::Waiting) << QStringLiteral("Waiting")
                             << QStringLiteral("Plug in a unit.") << false;
    QTest::newRow("programming") << running << QStringLiteral("Record 3 (Rack A3)")
                                 << QStringLiteral("Programming: memory writes, step 6 of 7") << true;
    QTest::newRow("pass") << passed << QStringLiteral("PASS Record 3 (Rack A3)")
                          << QStringLiteral("Unit 7D101234  KVB3101234_R501(1)") << true;
    QTest::newRow("fail") << failed << QStringLiteral("FAIL")
                          << QStringLiteral("Record 3 (Rack A3): Could not acquire display version") << true;
    QTest::newRow("not run") << refused << QStringLiteral("NOT RUN")
                             << QStringLiteral("Unit 7D101234: Incorrect unit type (KVB36): no record of the file left is of its type.")
                             << false;
    QTest::newRow("unplugged") << stateOf(SlotState::Phase::Unplugged) << QStringLiteral("UNPLUGGED")
                               << QStringLiteral("Unit 7D101234 holds part of Record 3 (Rack A3): plug it in again, on "
                                                 "any slot, to complete it.")
                               << false;
  }
  void tile_showsEachState() {
    QFETCH(SlotState, state);
    QFETCH(QString, headline);
    QFETCH(QString, detail);
    QFETCH(bool, whiteOnColour);
    SlotTile tile;
    tile.render(state, false);
    QCOMPARE(labelText(tile, "headlineLabel"), headline);
    QCOMPARE(labelText(tile, "detailLabel"), detail);
    QCOMPARE(labelText(tile, "portLabel"), QStringLiteral("/dev/ttyUSB0"));
    // Expected true for the programming, pass and fail rows, false for waiting, not run and
    // unplugged.
    QCOMPARE(tile.caption().text == White, whiteOnColour);
    // Large enough to read from 2 m: capitals about a centimetre high.
    QVERIFY(tile.findChild<QLabel*>(QStringLiteral("headlineLabel"))->font().pointSize() >= 28);
  }

  // The window on a simulated port: a unit plugged in is programmed, its tile says PASS with the record's name in
  // green, until it is unplugged; a scan of an unknown record is refused in large red.
  void window_programsAUnit() {
    QTemporaryDir folder;
    test::FakeDialogs dialogs;
    QtPlatform qt(dialogs);
    SessionOptions options;
    StoreSetup store;
    store.location.sqlitePath = folder.filePath(QStringLiteral("records.sqlite"));
    store.options = {QStringLiteral("station-w"), 60s};
    store.journalPath = folder.filePath(QStringLiteral("journal.jsonl"));
    options.store = store;
    options.productionFiles = {folder.filePath(QStringLiteral("Strovanelog.txt")),
                               folder.filePath(QStringLiteral("instance_serial.csv"))};
    sim::SerialServer port;
    // Unplugged before starting, so the slot opens with no unit present and the first state to
    // settle is Waiting.
    port.unplug();
    QVERIFY(port.start());
    UnitSession session(qt.platform(), options);
    StationWindow window(session);
    window.show();
    // The window gets the simulated port as its one slot and four written records; the four is
    // what makes the progress read 1 of 4 after one unit.
    QVERIFY(window.apply({{port.devicePath()}, test::writeRecords(folder.path(), 4)}));
    const auto headline = [&] { return labelText(window.tile(0), "headlineLabel"); };
    // Re-checks the first tile's headline each time the station signals a slot change, for up to
    // 20 s. Only a prefix is compared because PASS is followed by the record's name.
    const auto settled = [&](const QString& wanted) {
      return test::waitUntil(&session.station, &Station::slotChanged, [&] { return headline().startsWith(wanted); }, 20s);
    };
    QVERIFY(settled(QStringLiteral("Waiting")));
    port.plugIn(sim::UnitConfig::healthy({0x7D, 0x10, 0x00, 0x61}));
    QVERIFY2(settled(QStringLiteral("PASS")), qPrintable(headline()));
    QCOMPARE(headline(), QStringLiteral("PASS Record 1 (Unit 001)"));
    QCOMPARE(window.tile(0).caption().background, colour::Value(0x2E8B1E));
    // The batch's progress, as the store has it once it has taken the result.
    QVERIFY2(test::waitUntil(session.store.get(), &RecordStore::changed,
                             [&] { return labelText(window, "progressLabel").startsWith(QStringLiteral("Programmed 1 of 4")); }),
             qPrintable(labelText(window, "progressLabel")));
    port.unplug();
    QVERIFY(settled(QStringLiteral("Waiting")));

    auto* scan = window.findChild<QLineEdit*>(QStringLiteral("scanInput"));
    QTest::keyClicks(scan, QStringLiteral("Unit 404"));
    QTest::keyClick(scan, Qt::Key_Return);
    QCOMPARE(labelText(window, "scanAnswer"), QStringLiteral("No record has the Instance or number \"Unit 404\"."));
    // Typed without clearing first: the expected answer for record 1 holds only if the window
    // empties the scan box after each Return.
    QTest::keyClicks(scan, QStringLiteral("1"));
    QTest::keyClick(scan, Qt::Key_Return);
    QVERIFY(labelText(window, "scanAnswer").startsWith(QStringLiteral("Record 1 (Unit 001) is programmed")));

    // Closed: the slot stops, the line page reads it stopped from the store, and then the window goes.
    window.close();
    // The timer's 50 ms timeouts are the events on which waitUntil re-checks whether the window
    // has gone.
    QTimer tick;
    tick.start(50);
    QVERIFY(test::waitUntil(&tick, &QTimer::timeout, [&] { return !window.isVisible(); }));
    StoreOptions reader;
    reader.bench = QStringLiteral("line");
    reader.readOnly = true;
    StoreDatabase line(store.location, reader);
    // A falsy result from open() is success here.
    QVERIFY(!line.open());
    QString problem;
    // Reads the report for the current UTC day; problem receives the reason when no report comes
    // back.
    const auto report = line.lineReport(LineDay::of(QDateTime::currentMSecsSinceEpoch(), QTimeZone::utc()), &problem);
    QVERIFY2(report, qPrintable(problem));
    QCOMPARE(report->stations.size(), 1);
    QCOMPARE(report->stations[0].bench, QStringLiteral("station-w"));
    QCOMPARE(report->stations[0].slots.size(), 1);
    // One station, station-w as set in the store options, with its single port recorded as stopped
    // once the window closed.
    QCOMPARE(report->stations[0].slots[0].slot.state, QStringLiteral("stopped"));
  }
};

// QTEST_MAIN supplies main() and runs each private slot in turn; the moc include provides the
// Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(TestStationWindow)
#include "test_station_window.moc"
