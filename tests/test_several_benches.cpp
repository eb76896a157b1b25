#include "bench_line.h"
#include "direct_sql.h"
#include "hex.h"
#include "holding_proxy.h"
#include "private_postgres.h"
#include "production/memory_writes.h"
#include "production/record_fields.h"
#include "serial/protocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <condition_variable>
#include <mutex>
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
    const QString records = writeRecords(folder.path(), 3, 901);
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

  // What each path of a production line leaves behind, counted where it matters: which units hold the record's
  // identity (its Instance or its key, read back from the simulated units' memory), and the record's state in the
  // store. Each row is a fault, on a record file of its own; benches A and B have units of their own (relay serials
  // 7D101231 and 7D101232), on one PostgreSQL server.
  void oneIdentity_oneUnit_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("state");        // the record's state at the end, as `records status --json` says it
    QTest::addColumn<QStringList>("holders");  // the benches whose units hold the identity at the end
    const QStringList a{QStringLiteral("bench-a")};
    const QStringList b{QStringLiteral("bench-b")};
    const QString programmed = QStringLiteral("programmed");
    QTest::newRow("A killed before its unit hears the record") << QStringLiteral("killed at the claim") << programmed << b;
    QTest::newRow("A killed as its unit takes the unit ID, B refused, A again")
        << QStringLiteral("killed at the unit ID") << programmed << a;
    QTest::newRow("A killed as its unit takes the last write, B refused, resolved programmed")
        << QStringLiteral("killed at the last write") << programmed << a;
    QTest::newRow("A killed once its journal holds the result") << QStringLiteral("killed journaled") << programmed << a;
    QTest::newRow("A killed once the store holds the result") << QStringLiteral("killed stored") << programmed << a;
    QTest::newRow("A fails after the unit ID, B refused, A retries, then B")
        << QStringLiteral("failed after the unit ID") << programmed << a;
    QTest::newRow("a stale failed result on a freed record") << QStringLiteral("stale failure") << QStringLiteral("unknown")
                                                             << QStringList();
    QTest::newRow("a conflict landing on a free record, the store held silent meanwhile")
        << QStringLiteral("conflict on a free record") << QStringLiteral("unknown") << a;
    QTest::newRow("A stopped after the unit ID, freed, B programs, A continued")
        << QStringLiteral("stopped after the unit ID") << programmed << b;
    QTest::newRow("the same records re-saved as another file") << QStringLiteral("re-saved") << programmed << a;
    QTest::newRow("a bench stopped inside a transaction") << QStringLiteral("transaction left open") << programmed << b;
  }
  void oneIdentity_oneUnit() {
    QFETCH(QString, fault);
    QFETCH(QString, state);
    QFETCH(QStringList, holders);
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 3, ++series_);
    const production::RecordCheck record = recordOf(records, 1);
    const QString instance = record.rows[production::Instance].value;
    HoldingProxy proxy(quint16(postgres_.port()));
    QVERIFY(proxy.listen());
    const bool proxied = fault == QStringLiteral("conflict on a free record");
    // A's lease runs out (5 s in these tests): a claim in progress shows as such until then.
    const auto leaseRunsOut = [&] {
      return QTest::qWaitFor([&] { return stateIn(records, 1) != StoredRecord::Status::InProgress; }, 40000);
    };
    Bench a(QStringLiteral("bench-a"), Cli, folder.path(),
            proxied ? QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(PrivatePostgres::Role).arg(proxy.port()).arg(PrivatePostgres::Database)
                    : postgres_.url(),
            {}, unitWithSerial(0x31));
    Bench b(QStringLiteral("bench-b"), Cli, folder.path(), postgres_.url(), {}, unitWithSerial(0x32));
    const QStringList statusOfRecords{QStringLiteral("records"), QStringLiteral("status"), records, QStringLiteral("--json")};
    const auto stateOf = [&](const Bench& bench) {
      const CliResult status = bench.run(statusOfRecords);
      return status.exitCode == 0 ? status.events().at(0) : QJsonObject{{QStringLiteral("state"), status.describe()}};
    };
    const auto resolve = [&](const QString& how, const QString& why) {
      const CliResult resolved = b.run({QStringLiteral("records"), QStringLiteral("resolve"), records, QStringLiteral("1"),
                                        how, QStringLiteral("--reason"), why});
      return resolved.exitCode == 0;
    };
    // Behind the proxy, A's lease outlasts its unit's writes however late its renewals (held there) would have come.
    if (proxied)
      a.environment.insert(QStringLiteral("STROVANE_RECORD_LEASE_SECONDS"), QStringLiteral("12"));
    const QString gate = QStringLiteral("Nothing was written to the unit: record 1 (") + instance + QLatin1Char(')');

    if (fault.startsWith(QStringLiteral("killed"))) {
      const QString journal = a.folder + QStringLiteral("/data/Strovane/Bootload/results-journal.jsonl");
      const int memoryWrites = int(production::memoryWrites(record).size());
      int memoryWritesHeard = 0;
      bool frozen = false;
      const CliResult killed = a.run(a.program(records, 1) << QStringLiteral("--json"), [&](QProcess& process) {
        const auto kill = [&process] {
          if (process.state() != QProcess::NotRunning)
            ::kill(pid_t(process.processId()), SIGKILL);
        };
        int memoryWritesHandled = 0;
        QObject::connect(a.unit.get(), &sim::SerialServer::requestHandled, &process, [&, kill, memoryWritesHandled](const QByteArray& r) mutable {
          if (fault == QStringLiteral("killed at the claim") ||  // the unit hears nothing before the claim is granted
              (fault == QStringLiteral("killed at the unit ID") && commandOf(r) == serial::Command::SetUnitId))
            kill();
          // The store falls silent as the unit takes its last write: the result reaches the journal, not the store.
          if (fault == QStringLiteral("killed journaled") && commandOf(r) == serial::Command::MemoryWrite &&
              ++memoryWritesHandled == memoryWrites)
            frozen = postgres_.freeze();
        });
        // The last write reaches the unit and the program is stopped before it hears the answer: nothing after the
        // unit's writing (the output file, the journal, the store) can have happened, however busy the machine is.
        QObject::connect(a.unit.get(), &sim::SerialServer::requestArrived, &process, [&, kill](const QByteArray& r) {
          if (fault == QStringLiteral("killed at the last write") && commandOf(r) == serial::Command::MemoryWrite &&
              ++memoryWritesHeard == memoryWrites)
            kill();
        });
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&, kill] {
          const QByteArray said = process.peek(process.bytesAvailable());
          if (fault == QStringLiteral("killed stored") && said.contains("\"event\":\"result\""))
            kill();
          if (fault == QStringLiteral("killed journaled") && frozen && !process.findChild<QTimer*>(QStringLiteral("watch"))) {
            auto* watch = new QTimer(&process);
            watch->setObjectName(QStringLiteral("watch"));
            // Only a whole line counts: the program can be caught in the middle of its append, and a line cut short
            // is no result.
            QObject::connect(watch, &QTimer::timeout, &process, [&, kill] {
              QFile f(journal);
              if (!f.open(QIODevice::ReadOnly))
                return;
              QList<QByteArray> lines = f.readAll().split('\n');
              lines.removeLast();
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
      QVERIFY2(killed.exitCode != 0 || fault == QStringLiteral("killed stored"), qPrintable(killed.describe()));
      QVERIFY(leaseRunsOut());
      const QJsonObject then = stateOf(a);  // A's next program writes what its journal holds
      if (fault == QStringLiteral("killed at the claim")) {
        QCOMPARE(then.value(QStringLiteral("state")).toString(), QStringLiteral("free"));
        const CliResult second = b.run(b.program(records, 1));
        QVERIFY2(second.exitCode == 0, qPrintable(second.describe()));
      } else if (fault == QStringLiteral("killed at the unit ID") || fault == QStringLiteral("killed at the last write")) {
        QCOMPARE(then.value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
        QCOMPARE(then.value(QStringLiteral("unit")).toObject().value(QStringLiteral("relaySerial")).toString(),
                 QStringLiteral("7D101231"));
        // Another unit: given the claim, refused before its first identity write.
        const CliResult other = b.run(b.program(records, 1));
        QVERIFY2(other.exitCode == 5 && other.err.contains(gate + QStringLiteral(" may have been programmed into unit "
                                                                                 "7D101231 on bench-a at ")),
                 qPrintable(other.describe()));
        if (fault == QStringLiteral("killed at the unit ID")) {
          const CliResult again = a.run(a.program(records, 1));  // the same unit: the retry goes through
          QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
        } else {
          QVERIFY(resolve(QStringLiteral("--programmed"), QStringLiteral("unit 7D101231 on bench-a holds it")));
        }
      } else {
        QCOMPARE(then.value(QStringLiteral("state")).toString(), QStringLiteral("programmed"));
      }
      if (state == QStringLiteral("programmed") && holders == QStringList{QStringLiteral("bench-a")}) {
        const qint64 heard = b.heardBytes();
        const CliResult late = b.run(b.program(records, 1));
        QVERIFY2(late.exitCode == 5 && late.err.contains(QStringLiteral("was programmed on bench-")), qPrintable(late.describe()));
        QCOMPARE(b.heardBytes(), heard);  // nothing sent
      }
    } else if (fault == QStringLiteral("failed after the unit ID")) {
      sim::Faults keyUnanswered;
      keyUnanswered.noReplyToWriteAt = {serial::memory::Key};
      a.unit->setFaults(keyUnanswered);
      const CliResult failed = a.run(a.program(records, 1));
      QVERIFY2(failed.exitCode == 4, qPrintable(failed.describe()));
      const QJsonObject partly = stateOf(b);
      QCOMPARE(partly.value(QStringLiteral("state")).toString(), QStringLiteral("partly_written"));
      QCOMPARE(partly.value(QStringLiteral("stoppedAt")).toString(), QStringLiteral("memory_writes"));
      const CliResult other = b.run(b.program(records, 1));
      QVERIFY2(other.exitCode == 5 && other.err.contains(gate + QStringLiteral(" is partly written into unit 7D101231 on "
                                                                               "bench-a at ")),
               qPrintable(other.describe()));
      a.unit->setFaults({});  // the cable mended
      const CliResult retried = a.run(a.program(records, 1));
      QVERIFY2(retried.exitCode == 0, qPrintable(retried.describe()));
      QCOMPARE(b.run(b.program(records, 1)).exitCode, 5);
    } else if (fault == QStringLiteral("stale failure") || fault == QStringLiteral("stopped after the unit ID")) {
      // A is stopped (as a suspended laptop or a debugger stops it) just after its unit took the unit ID.
      const std::unique_ptr<QProcess> running = a.start(a.program(records, 1) << QStringLiteral("--json"));
      bool stopped = false;
      QObject::connect(a.unit.get(), &sim::SerialServer::requestHandled, running.get(), [&](const QByteArray& r) {
        if (commandOf(r) == serial::Command::SetUnitId && !stopped)
          stopped = ::kill(pid_t(running->processId()), SIGSTOP) == 0;
      });
      const auto continueA = qScopeGuard([&] { ::kill(pid_t(running->processId()), SIGCONT); });
      QVERIFY(test::waitUntil(a.unit.get(), &sim::SerialServer::requestHandled, [&] { return stopped; }, 30s));
      QVERIFY(leaseRunsOut());
      QCOMPARE(stateOf(b).value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
      QVERIFY(resolve(QStringLiteral("--free"), QStringLiteral("unit on bench-a checked: nothing of the record in it")));
      if (fault == QStringLiteral("stopped after the unit ID")) {
        const CliResult second = b.run(b.program(records, 1));
        QVERIFY2(second.exitCode == 0, qPrintable(second.describe()));
      }
      QVERIFY(::kill(pid_t(running->processId()), SIGCONT) == 0);
      const CliResult continued = finishCli(*running, 60s);
      // Its lease ran out while it was stopped: it writes nothing more, and its result binds the record to its unit
      // (or is kept beside B's).
      QVERIFY2(continued.exitCode == 5 &&
                   continued.err.contains(QStringLiteral("Stopped: this bench's claim on record 1 ran out while the unit "
                                                         "was being written; the unit holds part of the record.")),
               qPrintable(continued.describe()));
      QCOMPARE(continued.result().value(QStringLiteral("conflict")).toBool(), true);
      QCOMPARE(continued.result().value(QStringLiteral("conflictKind")).toString(),
               fault == QStringLiteral("stale failure") ? QStringLiteral("bound_to_this_unit") : QStringLiteral("two_units"));
      const QJsonObject then = stateOf(b);
      QCOMPARE(then.value(QStringLiteral("conflicts")).toInt(), 1);
      if (fault == QStringLiteral("stale failure"))
        QCOMPARE(then.value(QStringLiteral("unit")).toObject().value(QStringLiteral("relaySerial")).toString(),
                 QStringLiteral("7D101231"));
    } else if (fault == QStringLiteral("conflict on a free record")) {
      // The store falls silent for A while its unit is written (every byte held, TCP up): A finishes the unit, keeps
      // the result in its journal, says so, and ends within seconds of saying it.
      QElapsedTimer clock;
      clock.start();
      qint64 saidMs = -1;
      qint64 endedMs = -1;
      const CliResult held = a.run(a.program(records, 1), [&](QProcess& process) {
        QObject::connect(a.unit.get(), &sim::SerialServer::requestHandled, &process, [&](const QByteArray& r) {
          if (commandOf(r) == serial::Command::MemoryWrite)
            proxy.hold();
        });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
          if (saidMs < 0 && QString::fromLocal8Bit(process.readAllStandardError()).contains(QStringLiteral("Programmed. The record store did not answer")))
            saidMs = clock.elapsed();
        });
        QObject::connect(&process, &QProcess::finished, &process, [&] { endedMs = clock.elapsed(); });
      });
      QVERIFY2(held.ended && held.exitCode == 0, qPrintable(held.describe()));
      QVERIFY(saidMs >= 0 && endedMs >= saidMs);
      QVERIFY2(endedMs - saidMs < ProgramEndsWithin.count(), qPrintable(QString::number(endedMs - saidMs)));
      QVERIFY(leaseRunsOut());
      QCOMPARE(stateOf(b).value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
      QVERIFY(resolve(QStringLiteral("--free"), QStringLiteral("wrongly freed")));
      // The store answers A again: A's next program writes its result, which finds the record free and takes it.
      proxy.release();
      const CliResult drained = a.run(statusOfRecords);
      QVERIFY2(drained.exitCode == 0 &&
                   drained.err.contains(QStringLiteral("A result from this bench's journal came after its claim on record 1 "
                                                       "ran out: unit 7D101231 on bench-a at ")),
               qPrintable(drained.describe()));
      const QList<QJsonObject> said = drained.events();
      const auto conflict = std::find_if(said.cbegin(), said.cend(), [](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("conflict");
      });
      QVERIFY(conflict != said.cend());
      QCOMPARE(conflict->value(QStringLiteral("conflictKind")).toString(), QStringLiteral("bound_to_this_unit"));
      QCOMPARE(stateOf(b).value(QStringLiteral("unit")).toObject().value(QStringLiteral("relaySerial")).toString(),
               QStringLiteral("7D101231"));
      QCOMPARE(b.run(b.program(records, 1)).exitCode, 5);  // refused at its gate: another unit
    } else if (fault == QStringLiteral("re-saved")) {
      QVERIFY(a.run(a.program(records, 1)).exitCode == 0);
      // Opened in a spreadsheet, another record's Location changed, saved with LF line ends.
      QFile original(records);
      QVERIFY(original.open(QIODevice::ReadOnly));
      QByteArray bytes = original.readAll().replace("\r\n", "\n");
      const qsizetype second = bytes.indexOf("\n", bytes.indexOf("\n") + 1) + 1;
      bytes.replace(bytes.indexOf("Hall 3", second), 6, "Hall 4");
      const QString resaved = folder.filePath(QStringLiteral("units-resaved.csv"));
      QFile copy(resaved);
      QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
      copy.close();
      QVERIFY(batchIdOf(resaved) != batchIdOf(records));
      const CliResult refused = b.run(b.program(resaved, 1));
      QVERIFY2(refused.exitCode == 5 &&
                   refused.err.contains(QStringLiteral("Record 1 (") + instance +
                                        QStringLiteral(") was programmed as record 1 of units.csv on bench-a at ")),
               qPrintable(refused.describe()));
      QVERIFY(b.heardNothing());
      const CliResult shown = b.run({QStringLiteral("records"), QStringLiteral("status"), resaved, QStringLiteral("--json")});
      QVERIFY2(shown.exitCode == 0, qPrintable(shown.describe()));
      QCOMPARE(shown.events().at(0).value(QStringLiteral("state")).toString(), QStringLiteral("programmed"));
      QCOMPARE(shown.events().at(0).value(QStringLiteral("sameIdentity")).toObject(),
               (QJsonObject{{QStringLiteral("file"), QStringLiteral("units.csv")}, {QStringLiteral("record"), 1}}));
      QCOMPARE(shown.events().at(1).value(QStringLiteral("state")).toString(), QStringLiteral("free"));
    } else if (fault == QStringLiteral("transaction left open")) {
      // A bench's connection (with a bench's session settings) stopped between BEGIN and COMMIT, holding the lock
      // every change takes first: the server ends it, and B's claim goes through within the call bound.
      QString problem;
      QSqlDatabase stuck = openDirect(postgres_.location(), QStringLiteral("stuck bench"), &problem);
      QVERIFY2(stuck.isOpen(), qPrintable(problem));
      {
        QSqlQuery query(stuck);
        for (const QString& setting : StoreDatabase::sessionSettings(SqlDialect::PostgreSQL))
          QVERIFY(query.exec(setting));
        QVERIFY(query.exec(QStringLiteral("BEGIN")));
        QVERIFY(query.exec(QStringLiteral("UPDATE change_counter SET value = value + 1 WHERE id = 1")));
      }
      const CliResult second = b.run(b.program(records, 1));
      QVERIFY2(second.exitCode == 0, qPrintable(second.describe()));
      QSqlQuery commit(stuck);
      QVERIFY(!commit.exec(QStringLiteral("COMMIT")));  // its session was ended
      commit.finish();
      stuck.close();
    }

    const QJsonObject end = stateOf(b);
    QCOMPARE(end.value(QStringLiteral("state")).toString(), state);
    for (const Bench* bench : {&a, &b})
      QVERIFY2(bench->holdsIdentityOf(record) == holders.contains(bench->name), qPrintable(bench->name));
  }

  // The claim is lost in the middle of a run (another bench has the record now), before the run writes the unit: it
  // stops there, nothing written. (A claim lost while writing stops the run before its next write: oneIdentity_oneUnit.)
  void claimLostBeforeWriting_runStops_nothingWritten() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 1, 902);
    Bench a(QStringLiteral("bench-a"), Cli, folder.path(), postgres_.url());
    const QString batch = batchIdOf(records);
    // The lease runs out once the run has its claim, and bench-x takes the record: on a thread of the test's own,
    // since the simulated unit answers on this one, and the run waits for it at most a second. Its connections are
    // made before the run, so that only the two changes are left for the moment of the claim. The display's code
    // refresh, the last the unit hears before the run's leave to write, is not answered before bench-x has the record.
    std::optional<Claim> taken;
    std::mutex mutex;
    std::condition_variable claimSeen;
    bool go = false;
    std::optional<QString> takeoverProblem;
    std::thread takeover([&] {
      QString problem;
      QSqlDatabase direct = openDirect(postgres_.location(), QStringLiteral("takeover"), &problem);
      StoreDatabase benchX(postgres_.location(), {QStringLiteral("bench-x"), std::chrono::minutes(1)});
      const std::optional<QString> unopened = benchX.open();
      {
        std::unique_lock lock(mutex);
        claimSeen.wait(lock, [&] { return go; });
      }
      QSqlQuery expire(direct);
      if (!direct.isOpen() || unopened ||
          !expire.exec(QStringLiteral("UPDATE records SET lease_until_ms = 0 WHERE batch = '%1' AND number = 1").arg(batch)))
        takeoverProblem = problem + unopened.value_or(QString()) + expire.lastError().text();
      else
        taken = benchX.claim(batch, {1, QStringLiteral("S902 Unit 001"), QString(), false, {}});
      expire = QSqlQuery();
      direct = QSqlDatabase();
      QSqlDatabase::removeDatabase(QStringLiteral("takeover"));
    });
    const auto start = [&] {
      const std::lock_guard lock(mutex);
      go = true;
      claimSeen.notify_one();
    };
    const auto joinTakeover = qScopeGuard([&] {
      start();
      if (takeover.joinable())
        takeover.join();
    });
    int identityWrites = 0;
    const CliResult run = a.run(a.program(records, 1) << QStringLiteral("--json"), [&](QProcess& process) {
      QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        if (process.peek(process.bytesAvailable()).contains("\"event\":\"claim\""))
          start();
      });
      QObject::connect(a.unit.get(), &sim::SerialServer::requestArrived, &process, [&](const QByteArray& r) {
        if (r.startsWith(hex("FD16")) && takeover.joinable())
          takeover.join();
      });
      QObject::connect(a.unit.get(), &sim::SerialServer::requestHandled, &process, [&](const QByteArray& r) {
        identityWrites += commandOf(r) == serial::Command::SetUnitId || commandOf(r) == serial::Command::MemoryWrite;
      });
    });
    start();
    if (takeover.joinable())
      takeover.join();
    QVERIFY2(!takeoverProblem, qPrintable(takeoverProblem.value_or(QString())));
    StoreDatabase other(postgres_.location(), {QStringLiteral("checker"), std::chrono::minutes(1)});
    QVERIFY(!other.open());
    QString problem;
    QVERIFY(taken);
    QCOMPARE(taken->outcome, Claim::Outcome::Claimed);
    const auto changes = other.changesSince(batch, 0, &problem);
    QVERIFY2(changes, qPrintable(problem));
    const auto record = std::find_if(changes->records.cbegin(), changes->records.cend(),
                                     [](const StoredRecord& r) { return r.number == 1; });
    QVERIFY(record != changes->records.cend());
    QCOMPARE(record->status, StoredRecord::Status::InProgress);  // bench-x's claim stands
    QCOMPARE(record->bench, QStringLiteral("bench-x"));
    QVERIFY2(run.exitCode == 5, qPrintable(QStringLiteral("exit %1: ").arg(run.exitCode) + run.err.right(700)));
    QVERIFY2(run.err.contains(QStringLiteral("Nothing was written to the unit: this bench's claim on the record ran out")),
             qPrintable(run.err));
    QCOMPARE(identityWrites, 0);
    QCOMPARE(record->conflicts, 0);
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

  // A program has ended this soon after it said its last word, whatever the store does.
  static constexpr std::chrono::milliseconds ProgramEndsWithin{6000};

  static sim::UnitConfig unitWithSerial(quint8 last) { return sim::UnitConfig::healthy({0x7D, 0x10, 0x12, last}); }
  static serial::Command commandOf(const QByteArray& request) {
    return request.size() > serial::field::Command ? serial::Command(quint8(request[serial::field::Command]))
                                                   : serial::Command(0);
  }

  PrivatePostgres postgres_;
  int series_ = 0;  // each row's record file, of its own
};

QTEST_MAIN(TestSeveralBenches)
#include "test_several_benches.moc"
