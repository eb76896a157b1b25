#include "bench_line.h"
#include "hex.h"
#include "private_postgres.h"
#include "serial/protocol.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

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
    std::thread stopping;
    const CliResult run = bench.run(bench.program(records, 2) << QStringLiteral("--json"), [&](QProcess& process) {
      QObject::connect(bench.unit.get(), &sim::SerialServer::requestHandled, &process, [&](const QByteArray& request) {
        if (request.size() > serial::field::Command &&
            quint8(request[serial::field::Command]) == quint8(serial::Command::MemoryWrite) && !stopping.joinable())
          stopping = std::thread([this] { postgres_.stop(); });
      });
    });
    if (stopping.joinable())
      stopping.join();
    QVERIFY2(run.ended && run.exitCode == 0, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QStringLiteral("Programmed. The record store did not answer; the result waits in this "
                                             "bench's journal and is written when the store answers.")),
             qPrintable(run.err));
    QCOMPARE(run.result().value(QStringLiteral("stored")).toBool(true), false);
    QCOMPARE(run.result().value(QStringLiteral("journaled")).toBool(), true);
    QCOMPARE(bench.outputLines(), 1);

    QVERIFY2(postgres_.restart(), qPrintable(postgres_.problem()));
    for (int round = 0; round < 2; ++round) {
      const CliResult status = bench.run({QStringLiteral("records"), QStringLiteral("status"), records, QStringLiteral("--json")});
      QVERIFY2(status.ended && status.exitCode == 0, qPrintable(status.describe()));
      QCOMPARE(status.events().at(1).value(QStringLiteral("state")).toString(), QStringLiteral("programmed"));
      QCOMPARE(status.events().at(1).value(QStringLiteral("bench")).toString(), QStringLiteral("bench-7"));
      QCOMPARE(resultsIn(postgres_.location(), records).size(), 1);
    }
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
  PrivatePostgres postgres_;
};

QTEST_MAIN(TestSeveralBenches)
#include "test_several_benches.moc"
