#include "bench_line.h"
#include "private_postgres.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace strovane;
using namespace strovane::test;
using namespace std::chrono_literals;

namespace {

const QString Cli = QStringLiteral(STROVANE_CLI);

}  // namespace

// A production line's batch on one shared store: the longest of the several-bench tests, run on its own so that the
// others run beside it.
class TestBenchBatch : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { QVERIFY2(postgres_.start(), qPrintable(postgres_.problem())); }

  // Four benches on one PostgreSQL server work through a 100-record batch, each taking the next free record itself
  // (`strovane program --next`), until none is free; one of them is killed in the middle of a run. Every record is
  // programmed exactly once, none is lost: the killed bench's record comes back when its lease runs out (it had not
  // begun writing the unit) and another bench programs it.
  void fourBenches_oneKilled_everyRecordProgrammedOnce() {
    QTemporaryDir folder;
    const QString records = writeRecords(folder.path(), 100);
    std::vector<std::unique_ptr<Bench>> benches;
    for (int k = 1; k <= 4; ++k)
      benches.push_back(std::make_unique<Bench>(QStringLiteral("bench-%1").arg(k), Cli, folder.path(), postgres_.url()));
    Line line(benches, records, 100);
    line.chooseThemselves();
    line.killOn(QStringLiteral("bench-4"), 3);
    QVERIFY(line.work(600s));
    QVERIFY2(line.failures.isEmpty(), qPrintable(line.failures.join(QLatin1Char('\n'))));
    QVERIFY(line.killedRecord > 0);

    QList<int> sorted = line.programmed;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted.size(), 100);
    QCOMPARE(QSet<int>(sorted.begin(), sorted.end()).size(), 100);
    const QList<TraceRow> rows = resultsIn(postgres_.location(), records);
    QCOMPARE(rows.size(), 100);
    QSet<int> once;
    for (const TraceRow& row : rows) {
      QCOMPARE(row.result, QStringLiteral("programmed"));
      QVERIFY(!once.contains(row.number));
      once.insert(row.number);
      if (row.number == line.killedRecord)
        QVERIFY(row.bench != QStringLiteral("bench-4"));
    }
    int lines = 0;
    for (const auto& bench : benches)
      lines += bench->outputLines();
    QCOMPARE(lines, 100);
  }

 private:
  PrivatePostgres postgres_;
};

QTEST_MAIN(TestBenchBatch)
#include "test_bench_batch.moc"
