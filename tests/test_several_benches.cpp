#include "bench_line.h"
#include "direct_sql.h"
#include "hex.h"
#include "private_postgres.h"
#include "serial/protocol.h"

#include <QDir>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>


#include <signal.h>

using namespace strovane;
using namespace strovane::test;
using namespace std::chrono_literals;

namespace {

const QString Cli = QStringLiteral(STROVANE_CLI);

}  // namespace

class TestSeveralBenches : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { QVERIFY2(postgres_.start(), qPrintable(postgres_.problem())); }

  // Two programs on one bench's SQLite file take turns: each record once.
  void twoProcesses_oneSQLiteFile_eachRecordOnce() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 8);
    const QString data = folder.filePath(QStringLiteral("shared-data"));
    std::vector<std::unique_ptr<Bench>> benches;
    for (int k = 1; k <= 2; ++k)
      benches.push_back(std::make_unique<Bench>(QStringLiteral("window-%1").arg(k), Cli, folder.path(), QString(), data));
    Line line(benches, records, 8);
    QVERIFY(line.work(120s));
    QVERIFY2(line.failures.isEmpty(), qPrintable(line.failures.join(QLatin1Char('\n'))));
    QCOMPARE(line.programmed.size(), 8);
    StoreLocation sqlite;
    sqlite.sqlitePath = data + QStringLiteral("/Strovane/Bootload/records.sqlite");
    QCOMPARE(resultsIn(sqlite, records).size(), 8);
  }

  // The server stops in the middle of a run, once the unit's writing has begun: the unit is finished, its result waits
  // in the journal, and is written once the server is back (by the next program on the bench); nothing twice.
  void serverStoppedMidRun_journalDrains_nothingTwice() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 3);
    Bench bench(QStringLiteral("bench-7"), Cli, folder.path(), postgres_.url());
    // Stopped here, before the handler returns: the unit's next request waits meanwhile, so the server is gone
    // before the run can write its result. Started again whatever the test finds, for the tests after it.
    bool stopped = false;
    const auto startAgain = qScopeGuard([&] {
      if (stopped && !postgres_.restart())
        qWarning("the server did not start again: %s", qPrintable(postgres_.problem()));
    });
    const CliResult run = bench.run(bench.program(records, 2) << QStringLiteral("--json"), [&](QProcess& process) {
      QObject::connect(bench.unit.get(), &sim::SerialServer::requestHandled, &process, [&](const QByteArray& request) {
        if (request.size() > serial::field::Command &&
            quint8(request[serial::field::Command]) == quint8(serial::Command::MemoryWrite) && !stopped)
          stopped = postgres_.stop();
      });
    });
    QVERIFY(stopped);
    QVERIFY2(run.ended && run.exitCode == 0, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QStringLiteral("Programmed. The record store did not answer; the result waits in this "
                                             "bench's journal and is written when the store answers.")),
             qPrintable(run.err));
    QCOMPARE(run.result().value(QStringLiteral("stored")).toBool(true), false);
    QCOMPARE(run.result().value(QStringLiteral("journaled")).toBool(), true);
    QCOMPARE(bench.outputLines(), 1);

    stopped = false;
    QVERIFY2(postgres_.restart(), qPrintable(postgres_.problem()));
    for (int round = 0; round < 2; ++round) {
      const CliResult status = bench.run({QStringLiteral("records"), QStringLiteral("status"), records, QStringLiteral("--json")});
      QVERIFY2(status.ended && status.exitCode == 0, qPrintable(status.describe()));
      QCOMPARE(status.events().at(1).value(QStringLiteral("state")).toString(), QStringLiteral("programmed"));
      QCOMPARE(status.events().at(1).value(QStringLiteral("bench")).toString(), QStringLiteral("bench-7"));
      QCOMPARE(resultsIn(postgres_.location(), records).size(), 1);
    }
    QCOMPARE(resultsIn(postgres_.location(), records).at(0).step, QStringLiteral("complete"));  // kept in the journal
  }

  // A programmed record is not programmed again without --rework, which the store records as a rework; the
  // traceability table and the status say who programmed what, where and when.
  void programmedRecord_needsRework_andTheTableTellsAll() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 3);
    Bench bench(QStringLiteral("bench-1"), Cli, folder.path(), QString());
    QCOMPARE(bench.run(bench.program(records, 1)).exitCode, 0);

    const CliResult again = bench.run(bench.program(records, 1));
    QVERIFY2(again.exitCode == 5, qPrintable(again.describe()));
    QVERIFY2(again.err.contains(QStringLiteral("Record 1 (Unit 001) was programmed on bench-1 at ")) &&
                 again.err.contains(QStringLiteral(" into KVB3101234_R501(1); nothing was sent to the unit.")),
             qPrintable(again.err));
    const CliResult rework = bench.run(bench.program(records, 1) + QStringList{QStringLiteral("--rework")});
    QVERIFY2(rework.exitCode == 0, qPrintable(rework.describe()));

    const CliResult table = bench.run({QStringLiteral("records"), QStringLiteral("export"), records, QStringLiteral("--csv")});
    QVERIFY2(table.exitCode == 0, qPrintable(table.describe()));
    const QStringList lines = table.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("Record,Instance,Relay serial,Display serial,Human serial,Relay version,"
                                      "Display version,Bench,Time,Result,Note"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("1,Unit 001,7D101234,7D201234,KVB3101234_R501(1),2.1.2,2.1.2,bench-1,")) &&
                 lines[1].endsWith(QStringLiteral(",programmed,")),
             qPrintable(lines[1]));
    QVERIFY(lines[2].endsWith(QStringLiteral(",rework,")));
    QCOMPARE(lines[3], QStringLiteral("2,Unit 002,,,,,,,,not run,"));
    // As JSON: one object a result (or a record never run), and no CSV on the same stream.
    const CliResult json =
        bench.run({QStringLiteral("records"), QStringLiteral("export"), records, QStringLiteral("--json")});
    QVERIFY2(json.exitCode == 0 && !json.result().isEmpty(), qPrintable(json.describe()));
    const QList<QJsonObject> rows = json.events().mid(0, 4);
    QCOMPARE(json.events().size(), 5);
    QCOMPARE(rows[0].value(QStringLiteral("humanSerial")).toString(), QStringLiteral("KVB3101234_R501(1)"));
    QCOMPARE(rows[1].value(QStringLiteral("result")).toString(), QStringLiteral("rework"));
    QCOMPARE(rows[2].value(QStringLiteral("record")).toInt(), 2);
    QCOMPARE(rows[2].value(QStringLiteral("result")).toString(), QStringLiteral("not_run"));

    const CliResult status = bench.run({QStringLiteral("records"), QStringLiteral("status"), records});
    QVERIFY2(status.out.startsWith(QStringLiteral("record 1 (Unit 001): programmed on bench-1 at ")), qPrintable(status.out));
    QVERIFY(status.out.contains(QStringLiteral("into KVB3101234_R501(1) (reworked once)\nrecord 2 (Unit 002): free\n")));
    QVERIFY(status.err.contains(QStringLiteral("SQLite, this bench only")));
  }

  // A bench killed (SIGKILL) at each stage of a run under a claim: whatever it had written into its unit, the
  // record never goes into a second unit without a person's word. Killed before it confirmed its claim for writing,
  // the record comes free when the lease runs out; killed once it may have written, the record is unknown and every
  // bench is refused it until it is resolved; killed once its result is in the journal or the store, the result
  // arrives (from the journal, with the bench's next program) and the record is programmed, once.
  void killedAtEachStage_recordNeverInTwoUnits_data() {
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("unitWritten");  // bench A's unit took a write of the record's identity
    QTest::addColumn<QString>("then");      // the record's state once A's lease has run out (and its journal drained)
    QTest::addColumn<int>("batchSize");     // a batch of each row's own, and of no other test's
    // Confirmed: killed as its unit takes the first write (the unit ID).
    QTest::newRow("after the claim") << QStringLiteral("claim") << false << QStringLiteral("free") << 11;
    QTest::newRow("after the writing confirmation") << QStringLiteral("confirmed") << true << QStringLiteral("unknown") << 12;
    QTest::newRow("after the last write to the unit") << QStringLiteral("written") << true << QStringLiteral("unknown") << 13;
    QTest::newRow("after the journal append") << QStringLiteral("journaled") << true << QStringLiteral("programmed") << 14;
    QTest::newRow("after the store write") << QStringLiteral("stored") << true << QStringLiteral("programmed") << 15;
  }
  void killedAtEachStage_recordNeverInTwoUnits() {
    QFETCH(QString, stage);
    QFETCH(bool, unitWritten);
    QFETCH(QString, then);
    QFETCH(int, batchSize);
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), batchSize);
    Bench a(QStringLiteral("bench-a"), Cli, folder.path(), postgres_.url());
    Bench b(QStringLiteral("bench-b"), Cli, folder.path(), postgres_.url());
    const QString journal = a.folder + QStringLiteral("/data/Strovane/Bootload/results-journal.jsonl");
    // How many memory writes a run sends, from a run of a third bench: the last of them is where "written" stops A.
    int memoryWrites = 0;
    if (stage == QStringLiteral("written")) {
      Bench c(QStringLiteral("bench-c"), Cli, folder.path(), postgres_.url());
      QObject::connect(c.unit.get(), &sim::SerialServer::requestHandled, c.unit.get(), [&](const QByteArray& r) {
        if (r.size() > serial::field::Command && quint8(r[serial::field::Command]) == quint8(serial::Command::MemoryWrite))
          ++memoryWrites;
      });
      const CliResult calibration = c.run(c.program(records, 2));
      QVERIFY2(calibration.exitCode == 0 && memoryWrites > 0, qPrintable(calibration.describe()));
    }
    int memoryWritesHeard = 0;
    int identityWrites = 0;
    bool frozen = false;
    const CliResult killed = a.run(a.program(records, 1) << QStringLiteral("--json"), [&](QProcess& process) {
      const auto kill = [&process] {
        if (process.state() != QProcess::NotRunning)
          ::kill(pid_t(process.processId()), SIGKILL);
      };
      QObject::connect(a.unit.get(), &sim::SerialServer::requestHandled, &process, [&, kill](const QByteArray& r) {
        const auto command = r.size() > serial::field::Command ? quint8(r[serial::field::Command]) : quint8(0);
        const bool identity = command == quint8(serial::Command::SetUnitId) || command == quint8(serial::Command::MemoryWrite);
        if (identity)
          ++identityWrites;
        if ((stage == QStringLiteral("claim")) ||  // the unit hears nothing before the claim is granted
            (stage == QStringLiteral("confirmed") && command == quint8(serial::Command::SetUnitId)))
          kill();
      });
      // The last write reaches the unit and the program is stopped before it hears the answer: nothing after the
      // unit's writing (the output file, the journal, the store) can have happened, however busy the machine is.
      QObject::connect(a.unit.get(), &sim::SerialServer::requestArrived, &process, [&, kill](const QByteArray& r) {
        const auto command = r.size() > serial::field::Command ? quint8(r[serial::field::Command]) : quint8(0);
        if (stage == QStringLiteral("written") && command == quint8(serial::Command::MemoryWrite) &&
            ++memoryWritesHeard == memoryWrites)
          kill();
      });
      // Later stages are read, without taking them, from what the program prints: the result.
      QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&, kill] {
        const QByteArray said = process.peek(process.bytesAvailable());
        if (stage == QStringLiteral("stored") && said.contains("\"event\":\"result\""))
          kill();
        if (stage == QStringLiteral("journaled") && said.contains("\"step\":\"record_output\"") && !frozen) {
          frozen = postgres_.freeze();  // the store write waits; the journal has the result first
          auto* watch = new QTimer(&process);
          // Only a whole line counts: on a busy machine the program can be caught in the middle of its append, and a
          // line cut short is no result.
          QObject::connect(watch, &QTimer::timeout, &process, [&, kill] {
            QFile f(journal);
            if (!f.open(QIODevice::ReadOnly))
              return;
            QList<QByteArray> lines = f.readAll().split('\n');
            lines.removeLast();  // after the last line end: nothing, or a line not yet whole
            for (const QByteArray& line : lines)
              if (line.contains("\"result\":\"programmed\"") && QJsonDocument::fromJson(line).isObject())
                kill();
          });
          watch->start(5);
        }
      });
    });
    if (frozen)
      QVERIFY(postgres_.thaw());
    QVERIFY2(killed.exitCode != 0 || stage == QStringLiteral("stored"), qPrintable(killed.describe()));
    QCOMPARE(identityWrites > 0, unitWritten);

    // Once A's lease has run out (a claim in progress shows as such until then), and A's next program has written
    // what its journal holds.
    QVERIFY(QTest::qWaitFor([&] { return stateIn(records, 1) != StoredRecord::Status::InProgress; }, 20000));
    const CliResult status = a.run({QStringLiteral("records"), QStringLiteral("status"), records, QStringLiteral("--json")});
    QVERIFY2(status.exitCode == 0, qPrintable(status.describe()));
    QCOMPARE(status.events().at(0).value(QStringLiteral("state")).toString(), then);

    const CliResult second = b.run(b.program(records, 1));
    if (then == QStringLiteral("free")) {
      QVERIFY2(second.exitCode == 0, qPrintable(second.describe()));
    } else {
      QVERIFY2(second.exitCode == 5, qPrintable(second.describe()));
      QVERIFY(b.heardNothing());
      if (then == QStringLiteral("unknown")) {
        QVERIFY2(second.err.contains(QStringLiteral("may have been programmed on bench-a at ")) &&
                     second.err.contains(QStringLiteral("its result never arrived. Check the unit on bench-a, then mark "
                                                        "the record programmed or free.")),
                 qPrintable(second.err));
        const CliResult resolved = b.run({QStringLiteral("records"), QStringLiteral("resolve"), records, QStringLiteral("1"),
                                          QStringLiteral("--free"), QStringLiteral("--reason"),
                                          QStringLiteral("unit of bench-a checked: identity not written")});
        QVERIFY2(resolved.exitCode == 0, qPrintable(resolved.describe()));
        const CliResult after = b.run(b.program(records, 1));
        QVERIFY2(after.exitCode == 0, qPrintable(after.describe()));
      }
    }
    const QList<TraceRow> rows = resultsIn(postgres_.location(), records);
    QCOMPARE(std::count_if(rows.cbegin(), rows.cend(), [](const TraceRow& r) {
               return r.number == 1 && r.result == QStringLiteral("programmed") && !r.conflict;
             }),
             qsizetype(1));
  }

  // The claim is lost in the middle of a run (another bench has the record now). Before the run writes the unit, it
  // stops there, nothing written; once it writes, it finishes the unit (half a unit is worse than a whole one), its
  // result is kept as a conflict beside the other bench's claim, which it never overwrites, and the bench is told.
  void claimLostMidRun_beforeWritingStops_whileWritingFinishesAsConflict_data() {
    QTest::addColumn<bool>("whileWriting");
    QTest::addColumn<int>("batchSize");  // a batch of each row's own, and of no other test's
    QTest::newRow("before writing") << false << 21;
    QTest::newRow("while writing") << true << 22;
  }
  void claimLostMidRun_beforeWritingStops_whileWritingFinishesAsConflict() {
    QFETCH(bool, whileWriting);
    QFETCH(int, batchSize);
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), batchSize);
    Bench a(QStringLiteral("bench-a"), Cli, folder.path(), postgres_.url());
    const QString batch = batchIdOf(records);
    StoreDatabase other(postgres_.location(), {QStringLiteral("bench-x"), std::chrono::minutes(1)});
    QVERIFY(!other.open());
    std::optional<Claim> taken;
    int identityWrites = 0;
    const CliResult run = a.run(a.program(records, 1) << QStringLiteral("--json"), [&](QProcess& process) {
      QObject::connect(a.unit.get(), &sim::SerialServer::requestHandled, &process, [&](const QByteArray& r) {
        const auto command = r.size() > serial::field::Command ? quint8(r[serial::field::Command]) : quint8(0);
        const bool identity = command == quint8(serial::Command::SetUnitId) || command == quint8(serial::Command::MemoryWrite);
        identityWrites += identity ? 1 : 0;
        const bool now = whileWriting ? command == quint8(serial::Command::MemoryWrite) : r.startsWith(hex("FD16"));
        if (!now || taken)
          return;
        // The lease runs out; while writing, the record is unknown until a person frees it. Then bench-x takes it.
        executeSql(postgres_.location(), QStringLiteral("UPDATE records SET lease_until_ms = 0 WHERE batch = '%1' AND number = 1").arg(batch));
        if (whileWriting && other.resolve({batch, 1, false, QStringLiteral("bench-x"), QStringLiteral("wrongly freed")}))
          return;
        taken = other.claim(batch, {1, QStringLiteral("Unit 001"), QString(), false});
      });
    });
    QVERIFY(taken);
    QCOMPARE(taken->outcome, Claim::Outcome::Claimed);
    QString problem;
    const auto changes = other.changesSince(batch, 0, &problem);
    QVERIFY2(changes, qPrintable(problem));
    const auto record = std::find_if(changes->records.cbegin(), changes->records.cend(),
                                     [](const StoredRecord& r) { return r.number == 1; });
    QVERIFY(record != changes->records.cend());
    QCOMPARE(record->status, StoredRecord::Status::InProgress);  // bench-x's claim stands
    QCOMPARE(record->bench, QStringLiteral("bench-x"));
    if (!whileWriting) {
      QVERIFY2(run.exitCode == 5, qPrintable(run.describe()));
      QVERIFY2(run.err.contains(QStringLiteral("Nothing was written to the unit: this bench's claim on the record ran out")),
               qPrintable(run.err));
      QCOMPARE(identityWrites, 0);
      QCOMPARE(record->conflicts, 0);
    } else {
      // The unit is finished and recorded; the bench is told plainly that another unit may hold the record.
      QVERIFY2(run.exitCode == 5, qPrintable(run.describe()));
      QCOMPARE(run.result().value(QStringLiteral("unitProgrammed")).toBool(), true);
      QCOMPARE(run.result().value(QStringLiteral("conflict")).toBool(), true);
      QVERIFY2(run.err.contains(QStringLiteral("the result is kept as a conflict. Two units may hold this record")),
               qPrintable(run.err));
      QCOMPARE(a.outputLines(), 1);
      QCOMPARE(record->conflicts, 1);
      const QList<TraceRow> rows = resultsIn(postgres_.location(), records);
      QVERIFY(std::any_of(rows.cbegin(), rows.cend(), [](const TraceRow& r) {
        return r.bench == QStringLiteral("bench-a") && r.result == QStringLiteral("programmed") && r.conflict;
      }));
    }
  }

  // No claim, no run: a store that cannot be reached sends nothing to the unit.
  void storeUnreachable_nothingSent() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 1);
    Bench bench(QStringLiteral("bench-1"), Cli, folder.path(),
                QStringLiteral("postgresql://strovane@127.0.0.1:%1/benches").arg(postgres_.port() + 1));
    const CliResult run = bench.run(bench.program(records, 1));
    QVERIFY2(run.exitCode == 6, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QStringLiteral("The record store cannot be reached: ")) &&
                 run.err.contains(QStringLiteral("Nothing was sent to the unit.")),
             qPrintable(run.err));
    QVERIFY(bench.heardNothing());
  }

 private:

  // Record `number` of a record file's batch as the store has it now.
  StoredRecord::Status stateIn(const QString& recordsPath, int number) {
    const QString batch = batchIdOf(recordsPath);
    StoreDatabase db(postgres_.location(), {QStringLiteral("checker"), std::chrono::minutes(1)});
    QString problem;
    const auto changes = db.open() ? std::nullopt : db.changesSince(batch, 0, &problem);
    if (changes)
      for (const StoredRecord& r : changes->records)
        if (r.number == number)
          return r.status;
    return StoredRecord::Status::Free;
  }

  PrivatePostgres postgres_;
};

QTEST_MAIN(TestSeveralBenches)
#include "test_several_benches.moc"
