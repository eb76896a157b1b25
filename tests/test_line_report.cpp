#include "direct_sql.h"
#include "fake_platform.h"
#include "private_postgres.h"
#include "store/line_report.h"
#include "store/line_report_json.h"
#include "store/record_store.h"
#include "store/store_database.h"
#include "store/trace_export.h"
#include "wait.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <memory>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

enum class Backend { SQLite, PostgreSQL };
// The moment the figures are read at: ten past ten in the morning, or twenty past midnight.
enum class View { Morning, JustAfterMidnight };

constexpr qint64 Minute = 60000;
constexpr qint64 Hour = 60 * Minute;

// One line's store, filled once through the store's own calls (and SQL where only time would do it): three batches,
// four benches. The figures are read at `now`, ten hours and five minutes after `dayStart`.
struct Line {
  StoreLocation location;
  qint64 now = 0;
  qint64 dayStart = 0;
  QString units;  // units.csv: 10 records, the figures' batch
  QString other;  // other.csv: 3 records around midnight
  QString empty;  // empty.csv: nothing run
};

// The figures' batch (units.csv): its records are named Rack A1 to A10; those of the other files by their batch, as
// no two files hold the same record.
QString figuresBatch;

ClaimRequest request(const QString& batch, int number, bool rework = false) {
  const QString instance = batch != figuresBatch ? batch.left(8) + QLatin1Char(' ') + QString::number(number)
                           : number == 7         ? QStringLiteral("Rack <A7> & upper")
                                                 : QStringLiteral("Rack A%1").arg(number);
  return {number, instance, instance + QStringLiteral(",Hall 2"), rework, {}};
}

// The result of a run under `claim` that ended `kind` at `finishedMs`, where `step` says.
RunRecord resultOf(const Claim& claim, const QString& bench, RunRecord::Result kind, qint64 finishedMs,
                   const QString& step, const QString& text) {
  RunRecord r;
  r.token = claim.token;
  r.batch = claim.batch;
  r.number = claim.number;
  r.bench = bench;
  r.result = kind;
  r.rework = claim.rework;
  r.finishedMs = finishedMs;
  r.step = step;
  r.text = text;
  if (kind == RunRecord::Result::Programmed) {
    r.relaySerial = QStringLiteral("7D10%1").arg(claim.number, 4, 10, QLatin1Char('0'));
    r.humanSerial = QStringLiteral("KVB31%1_R501(1)").arg(claim.number, 5, 10, QLatin1Char('0'));
  }
  return r;
}

void write(StoreDatabase& db, const RunRecord& r, WriteOutcome* outcome = nullptr) {
  if (const auto problem = db.write(r, outcome))
    qFatal("write: %s", qPrintable(*problem));
}

// A claimed run of `number` on `db`'s bench.
void run(StoreDatabase& db, const QString& batch, int number, RunRecord::Result kind, qint64 finishedMs,
         const QString& step, const QString& text, bool rework = false) {
  const Claim claim = db.claim(batch, request(batch, number, rework));
  if (claim.outcome != Claim::Outcome::Claimed)
    qFatal("record %d not claimed", number);
  write(db, resultOf(claim, db.options().bench, kind, finishedMs, step, text));
}

void sql(const Line& line, const QString& statement) { test::executeSql(line.location, statement); }

void fill(Line& line) {
  std::vector<std::unique_ptr<StoreDatabase>> benches;
  for (int k = 1; k <= 4; ++k) {
    benches.push_back(std::make_unique<StoreDatabase>(line.location, StoreOptions{QStringLiteral("bench-%1").arg(k), 60s}));
    QString problem;
    if (const auto failed = benches.back()->open())
      qFatal("store: %s", qPrintable(*failed));
    if (!benches.back()->heartbeat(&problem))
      qFatal("heartbeat: %s", qPrintable(problem));
  }
  StoreDatabase& b1 = *benches[0];
  StoreDatabase& b2 = *benches[1];
  StoreDatabase& b3 = *benches[2];
  StoreDatabase& b4 = *benches[3];
  const qint64 now = line.now;
  const qint64 midnight = line.dayStart;
  line.units = QUuid::createUuid().toString(QUuid::Id128);
  line.other = QUuid::createUuid().toString(QUuid::Id128);
  line.empty = QUuid::createUuid().toString(QUuid::Id128);
  figuresBatch = line.units;
  b1.registerBatch(line.units, QStringLiteral("units.csv"), 10);
  b1.registerBatch(line.other, QStringLiteral("other.csv"), 3);
  b1.registerBatch(line.empty, QStringLiteral("empty.csv"), 5);
  const QString a = line.units;
  using R = RunRecord::Result;
  const QString complete = QStringLiteral("PROGRAMMING COMPLETE");
  const QString noRelay = QStringLiteral("Could not acquire relay serial number");
  const QString mismatch = QStringLiteral("Display version mismatch");
  const QString notEchoed = QStringLiteral("Memory write not echoed");

  auto expire = [&](int number) {
    sql(line, QStringLiteral("UPDATE records SET lease_until_ms = 0 WHERE batch = '%1' AND number = %2").arg(a).arg(number));
  };
  run(b1, a, 1, R::Programmed, now - 30 * Minute, QStringLiteral("complete"), complete);
  // 2: bench-1's run failed yesterday, and its result came from its journal only after bench-3 had programmed the
  // record: still its first run.
  const Claim two = b1.claim(a, request(a, 2));
  expire(2);
  run(b3, a, 2, R::Programmed, now - 2 * Hour, QStringLiteral("complete"), complete);
  write(b1, resultOf(two, QStringLiteral("bench-1"), R::Failed, midnight - 2 * Hour, QStringLiteral("identity"), noRelay));
  run(b1, a, 3, R::Failed, now - 50 * Minute, QStringLiteral("versions"), mismatch);
  run(b1, a, 3, R::Failed, now - 40 * Minute, QStringLiteral("versions"), mismatch);
  run(b2, a, 1, R::Failed, now - 20 * Minute, QStringLiteral("memory_writes"), notEchoed, true);
  run(b2, a, 1, R::Programmed, now - 10 * Minute, QStringLiteral("complete"), complete, true);
  run(b1, a, 4, R::Programmed, midnight - 3 * Hour, QStringLiteral("complete"), complete);
  // 5: bench-3 was writing it when its lease ran out: unknown.
  const Claim five = b3.claim(a, request(a, 5));
  if (b3.confirmWriting(five.token, {QStringLiteral("7D100005"), QStringLiteral("7D200005")}).check != ClaimCheck::Held)
    qFatal("no leave to write 5");
  expire(5);
  // 6: bench-1's claim ran out before it wrote anything: free again, and bench-1 holds nothing.
  b1.claim(a, request(a, 6));
  expire(6);
  // 7: bench-1's claim ran out, bench-4 took the record, then bench-1's unit was finished: a conflict.
  const Claim seven = b1.claim(a, request(a, 7));
  expire(7);
  if (b4.claim(a, request(a, 7)).outcome != Claim::Outcome::Claimed)
    qFatal("7 not taken over");
  WriteOutcome kept = WriteOutcome::Stored;
  write(b1, resultOf(seven, QStringLiteral("bench-1"), R::Programmed, now - 5 * Minute, QStringLiteral("complete"), complete),
        &kept);
  if (kept == WriteOutcome::Stored)
    qFatal("7 not kept as a conflict");
  // 9: bench-2 has held it for 40 s.
  b2.claim(a, request(a, 9));
  sql(line, QStringLiteral("UPDATE records SET claimed_ms = %1 WHERE batch = '%2' AND number = 9").arg(now - 40000).arg(a));
  // 10: unknown, then freed by a person at bench-1 a minute ago: a resolution, not a run.
  const Claim ten = b3.claim(a, request(a, 10));
  b3.confirmWriting(ten.token, {QStringLiteral("7D100010"), QStringLiteral("7D200010")});
  expire(10);
  if (const auto refused = b1.resolve({a, 10, false, QStringLiteral("bench-1"), QStringLiteral("memory blank")}))
    qFatal("resolve: %s", qPrintable(*refused));
  sql(line, QStringLiteral("UPDATE results SET finished_ms = %1 WHERE batch = '%2' AND number = 10").arg(now - Minute).arg(a));

  // other.csv, around midnight: at the hour's bound, before midnight, at midnight.
  run(b2, line.other, 3, R::Programmed, midnight - 40 * Minute, QStringLiteral("complete"), complete);
  run(b2, line.other, 1, R::Programmed, midnight - 5 * Minute, QStringLiteral("complete"), complete);
  run(b2, line.other, 2, R::Programmed, midnight, QStringLiteral("complete"), complete);

  const QList<std::pair<QString, qint64>> seen{{QStringLiteral("bench-1"), now - 5000},
                                               {QStringLiteral("bench-2"), now - 2000},
                                               {QStringLiteral("bench-3"), now - 31000},   // past the bound
                                               {QStringLiteral("bench-4"), now - 30000}};  // at the bound
  for (const auto& [name, ms] : seen)
    sql(line, QStringLiteral("UPDATE benches SET last_seen_ms = %1 WHERE name = '%2'").arg(ms).arg(name));
  const QList<std::pair<QString, qint64>> registered{{line.other, now - 1000}, {a, now - 2000}, {line.empty, now - 3000}};
  for (const auto& [batch, ms] : registered)
    sql(line, QStringLiteral("UPDATE batches SET registered_ms = %1 WHERE sha256 = '%2'").arg(ms).arg(batch));
}

// A connection of the reader's own, as the line's page would have.
class Reader {
 public:
  explicit Reader(const StoreLocation& location) : name_(QUuid::createUuid().toString()) {
    QString problem;
    if (!test::openDirect(location, name_, &problem).isOpen())
      qFatal("reader: %s", qPrintable(problem));
  }
  ~Reader() {
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
  }
  QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }

 private:
  QString name_;
};

// A value of the report's JSON by its path: "batches/units.csv/benches/bench-2/lastHour". A step into an array takes
// an index, the element whose name or fileName it is, or "*" for that value of every element.
QJsonValue at(const QJsonValue& value, QStringList path) {
  if (path.isEmpty())
    return value;
  const QString step = path.takeFirst();
  if (value.isObject())
    return at(value.toObject().value(step), path);
  const QJsonArray array = value.toArray();
  if (step == QStringLiteral("*")) {
    QJsonArray each;
    for (const QJsonValue& element : array)
      each.append(at(element, path));
    return each;
  }
  bool index = false;
  const int n = step.toInt(&index);
  if (index)
    return at(array.at(n), path);
  for (const QJsonValue& element : array)
    if (element[QStringLiteral("name")] == step || element[QStringLiteral("fileName")] == step)
      return at(element, path);
  return QJsonValue::Undefined;
}

// A value as compact JSON text.
QString text(const QJsonValue& value) {
  const QByteArray inArray = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(inArray.mid(1, inArray.size() - 2));
}

// A day of 24 hours from `startMs`.
LineDay dayFrom(qint64 startMs) { return {startMs, startMs + 24 * Hour, "UTC"}; }

// A day's series as JSON text: zero but for these ten minutes.
QString series(const QList<std::pair<int, int>>& units, int count = 144) {
  QJsonArray buckets;
  for (int k = 0; k < count; ++k)
    buckets.append(0);
  for (const auto& [bucket, n] : units)
    buckets[bucket] = n;
  return QString::fromUtf8(QJsonDocument(buckets).toJson(QJsonDocument::Compact));
}

QTemporaryDir* folder = nullptr;
test::PrivatePostgres* postgres = nullptr;
Line* lines[2] = {};

Line& lineOf(Backend backend) { return *lines[int(backend)]; }

// A store of its own of that kind, empty: a database of that name on the private server, or a file of that name.
std::optional<StoreLocation> newStore(Backend backend, const QString& name) {
  StoreLocation location;
  if (backend == Backend::PostgreSQL) {
    if (!postgres->createDatabase(name))
      return std::nullopt;
    return postgres->location(name);
  }
  location.sqlitePath = folder->filePath(name + QStringLiteral(".sqlite"));
  return location;
}

// Both kinds of store, as the rows of a test.
void bothStores() {
  QTest::addColumn<Backend>("backend");
  QTest::newRow("SQLite") << Backend::SQLite;
  QTest::newRow("PostgreSQL") << Backend::PostgreSQL;
}

}  // namespace

Q_DECLARE_METATYPE(Backend)
Q_DECLARE_METATYPE(View)

class TestLineReport : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    folder = new QTemporaryDir;
    postgres = new test::PrivatePostgres;
    QVERIFY2(postgres->start(), qPrintable(postgres->problem()));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const Backend backend : {Backend::SQLite, Backend::PostgreSQL}) {
      auto* line = new Line;
      if (backend == Backend::PostgreSQL) {
        line->location = postgres->location();
      } else {
        line->location.sqlitePath = folder->filePath(QStringLiteral("records.sqlite"));
      }
      // The store's leases run on its own clock, so the line's morning is set back from the real time.
      line->now = now;
      line->dayStart = now - 10 * Hour - 5 * Minute;
      fill(*line);
      lines[int(backend)] = line;
    }
  }
  void cleanupTestCase() {
    for (Line*& line : lines)
      delete std::exchange(line, nullptr);
    delete postgres;
    delete folder;
  }

  // Every figure of the page, by its place in the report's JSON, on both kinds of store.
  void figures_data() {
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<View>("view");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");  // JSON, with ' for " to read easily
    for (const Backend backend : {Backend::SQLite, Backend::PostgreSQL}) {
      const Line& line = lineOf(backend);
      const qint64 now = line.now;
      const char* store = backend == Backend::SQLite ? "SQLite" : "PostgreSQL";
      auto row = [&](const char* name, const QString& path, const QString& expected, View view = View::Morning) {
        QTest::addRow("%s: %s", store, name) << backend << view << path << expected;
      };
      auto n = [](qint64 value) { return QString::number(value); };
      const QString units = QStringLiteral("batches/units.csv/");
      row("batches, newest first", QStringLiteral("batches/*/fileName"),
          QStringLiteral("['other.csv','units.csv','empty.csv']"));
      row("batch identity", units + QStringLiteral("batch"), text(line.units));
      row("records by state: the store's rule for leases that ran out", units + QStringLiteral("records"),
          QStringLiteral("{'failed':1,'free':3,'inProgress':2,'partlyWritten':0,'programmed':3,'unknown':1}"));
      row("nothing run yet: every record free", QStringLiteral("batches/empty.csv/records/free"), QStringLiteral("5"));
      // 1, 4, 7 at the first run; 2 after a failure; 3 never. The reworks of 1 stay apart.
      row("yields: first pass vs final", units + QStringLiteral("yield"),
          QStringLiteral("{'finalRatio':0.8,'firstPass':3,'firstPassRatio':0.6,'programmed':4,'records':5}"));
      row("yields: none while nothing has run", QStringLiteral("batches/empty.csv/yield/firstPassRatio"), QStringLiteral("null"));
      row("reworks apart", units + QStringLiteral("rework"), QStringLiteral("{'programmed':1,'runs':2}"));
      row("failures by step, most first", units + QStringLiteral("failuresByStep"),
          QStringLiteral("[{'count':2,'step':'versions'},{'count':1,'step':'identity'},{'count':1,'step':'memory_writes'}]"));
      row("failures by text, most first", units + QStringLiteral("failuresByText"),
          QStringLiteral("[{'count':2,'text':'Display version mismatch'},{'count':1,'text':'Could not acquire relay "
                         "serial number'},{'count':1,'text':'Memory write not echoed'}]"));

      // Units programmed: a conflict's unit counts, a resolution is no unit, yesterday is not today.
      row("bench-1: last hour", units + QStringLiteral("benches/bench-1/lastHour"), QStringLiteral("2"));
      row("bench-1: today", units + QStringLiteral("benches/bench-1/today"), QStringLiteral("2"));
      row("bench-1: ten minutes", units + QStringLiteral("benches/bench-1/perTenMinutes"), series({{57, 1}, {60, 1}}));
      row("bench-2: a rework's unit, not another batch's", units + QStringLiteral("benches/bench-2/perTenMinutes"),
          series({{59, 1}}));
      row("bench-3: today, not the last hour", units + QStringLiteral("benches/bench-3/lastHour"), QStringLiteral("0"));
      row("bench-3: ten minutes", units + QStringLiteral("benches/bench-3/perTenMinutes"), series({{48, 1}}));
      row("at midnight: today", QStringLiteral("batches/other.csv/benches/bench-2/perTenMinutes"), series({{0, 1}}));
      row("after midnight: the last hour reaches into yesterday",
          QStringLiteral("batches/other.csv/benches/bench-2/lastHour"), QStringLiteral("2"), View::JustAfterMidnight);
      row("after midnight: yesterday is not today", QStringLiteral("batches/other.csv/benches/bench-2/perTenMinutes"),
          series({{0, 1}}), View::JustAfterMidnight);

      row("bench states", units + QStringLiteral("benches/*/state"),
          QStringLiteral("['idle','programming','unreachable','programming']"));
      row("bench-2 programs 9 since", units + QStringLiteral("benches/bench-2/claim"),
          QStringLiteral("{'record':9,'sinceMs':%1}").arg(now - 40000));
      row("bench-4 programs 7 (seen at the bound)", units + QStringLiteral("benches/bench-4/claim/record"), QStringLiteral("7"));
      row("bench-1 holds nothing: its claim ran out", units + QStringLiteral("benches/bench-1/claim"), QStringLiteral("null"));
      row("bench-3 holds nothing: its record is unknown", units + QStringLiteral("benches/bench-3/claim"), QStringLiteral("null"));
      row("bench-1's last result: a run's, not a resolution", units + QStringLiteral("benches/bench-1/lastResult"),
          QStringLiteral("{'finishedMs':%1,'record':7,'result':'programmed'}").arg(now - 5 * Minute));
      row("bench-2's last result: a rework", units + QStringLiteral("benches/bench-2/lastResult/result"),
          text(QStringLiteral("rework")));
      row("bench-4 has no result", units + QStringLiteral("benches/bench-4/lastResult"), QStringLiteral("null"));
      row("bench-1's first pass: records 1, 4 and 7 of the five it ran first (2's first run was its failure)",
          units + QStringLiteral("benches/bench-1/firstPass"), QStringLiteral("{'programmed':3,'ratio':0.6,'runs':5}"));
      row("bench-3's first pass: none, record 2 was run first on bench-1", units + QStringLiteral("benches/bench-3/firstPass"),
          QStringLiteral("{'programmed':0,'ratio':null,'runs':0}"));

      row("last results, newest first", units + QStringLiteral("lastResults/*/record"),
          QStringLiteral("[10,7,1,1,1,3,3,2,2,4]"));
      row("last results: each result", units + QStringLiteral("lastResults/*/result"),
          QStringLiteral("['resolved free','programmed','rework','failed','programmed','failed','failed','programmed',"
                         "'failed','programmed']"));
      row("last results: a conflict, its fields as they are", units + QStringLiteral("lastResults/1"),
          QStringLiteral("{'bench':'bench-1','conflict':true,'displaySerial':'','finishedMs':%1,"
                         "'humanSerial':'KVB3100007_R501(1)','instance':'Rack <A7> & upper','record':7,"
                         "'relaySerial':'7D100007','result':'programmed','rework':false,'step':'complete',"
                         "'text':'PROGRAMMING COMPLETE'}")
              .arg(n(now - 5 * Minute)));
      row("last results: a failed rework and its step", units + QStringLiteral("lastResults/3"),
          QStringLiteral("{'bench':'bench-2','conflict':false,'displaySerial':'','finishedMs':%1,'humanSerial':'',"
                         "'instance':'Rack A1','record':1,'relaySerial':'','result':'failed','rework':true,"
                         "'step':'memory_writes','text':'Memory write not echoed'}")
              .arg(n(now - 20 * Minute)));
    }
  }
  void figures() {
    QFETCH(Backend, backend);
    QFETCH(View, view);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const Line& line = lineOf(backend);
    const qint64 now = view == View::Morning ? line.now : line.dayStart + 20 * Minute;
    Reader reader(line.location);
    QSqlDatabase db = reader.db();
    QString problem;
    const auto report = readLineReport(db, now, dayFrom(line.dayStart), &problem);
    QVERIFY2(report, qPrintable(problem));
    const QJsonValue actual = at(toJson(*report), path.split(QLatin1Char('/')));
    QVERIFY2(!actual.isUndefined(), qPrintable(path));
    QCOMPARE(text(actual), expected.replace(QLatin1Char('\''), QLatin1Char('"')));
  }

  // A store of an older version: each record's first run and whether it was programmed come from the results it
  // already has (a failure, then a success; a rework; a resolution, which is no run; two runs at one moment).
  void yields_ofAStoreMigratedWithItsResults_data() { bothStores(); }
  void yields_ofAStoreMigratedWithItsResults() {
    QFETCH(Backend, backend);
    const std::optional<StoreLocation> store = newStore(backend, QStringLiteral("migrated"));
    QVERIFY2(store, qPrintable(postgres->problem()));
    const StoreLocation location = *store;
    {
      StoreDatabase old(location, {QStringLiteral("bench-1"), 60s});
      QVERIFY(!old.open(4));
    }
    test::executeSql(location, QStringLiteral("INSERT INTO batches VALUES ('b1', 'units.csv', 6, 0, 'bench-1')"));
    for (int number = 1; number <= 5; ++number)
      test::executeSql(location, QStringLiteral("INSERT INTO records (batch, number) VALUES ('b1', %1)").arg(number));
    const QStringList results{QStringLiteral("'t1', 'b1', 1, 'failed', 0, 1000"), QStringLiteral("'t2', 'b1', 1, 'programmed', 0, 2000"),
                              QStringLiteral("'t3', 'b1', 2, 'programmed', 0, 1000"), QStringLiteral("'t4', 'b1', 2, 'rework', 1, 3000"),
                              QStringLiteral("'t5', 'b1', 3, 'failed', 0, 1000"), QStringLiteral("'t6', 'b1', 4, 'resolved programmed', 0, 1000"),
                              QStringLiteral("'t7', 'b1', 5, 'failed', 0, 1000"), QStringLiteral("'t8', 'b1', 5, 'programmed', 0, 1000")};
    for (const QString& values : results)
      test::executeSql(location, QStringLiteral("INSERT INTO results (token, batch, number, result, rework, finished_ms, "
                                                "bench, stored_ms) VALUES (%1, 'bench-1', 0)").arg(values));
    StoreDatabase current(location, {QStringLiteral("bench-1"), 60s});
    QVERIFY(!current.open());
    current.close();

    Reader reader(location);
    QSqlDatabase db = reader.db();
    QString problem;
    const auto report = readLineReport(db, 10000, dayFrom(0), &problem);
    QVERIFY2(report, qPrintable(problem));
    QCOMPARE(report->batches.size(), 1);
    const Yield& yield = report->batches[0].yield;
    QCOMPARE(yield.records, 4);     // 1, 2, 3, 5
    QCOMPARE(yield.firstPass, 2);   // 2, and 5 at the moment of its failure
    QCOMPARE(yield.programmed, 3);  // 1, 2, 5
    // Each record's first run on its bench, from the same results: all bench-1's.
    QSqlQuery firstBenches(db);
    QVERIFY(firstBenches.exec(QStringLiteral("SELECT number, first_run_bench FROM records WHERE first_run IS NOT NULL ORDER BY number")));
    QStringList benches;
    while (firstBenches.next())
      benches.append(firstBenches.value(0).toString() + QLatin1Char(' ') + firstBenches.value(1).toString());
    QCOMPARE(benches, QStringList({"1 bench-1", "2 bench-1", "3 bench-1", "5 bench-1"}));
  }

  // As the line's page asks the store for them: on the store's thread, at the store's clock, as JSON; as a reader,
  // which shows itself to no one (no bench row of its name) and writes nothing.
  void readLine_onTheStoresThread_atItsClock_data() { bothStores(); }
  void readLine_onTheStoresThread_atItsClock() {
    QFETCH(Backend, backend);
    const Line& line = lineOf(backend);
    test::FakeClock clock;
    test::FakeTimerFactory timers(clock);
    StoreOptions reader{QStringLiteral("line-page"), 60s};
    reader.readOnly = true;
    RecordStore store({line.location, reader, folder->filePath(QStringLiteral("journal.jsonl")), {}}, timers);
    store.start();
    QVERIFY(test::waitUntil(&store, &RecordStore::changed, [&] { return store.health().reachable; }));
    std::optional<std::pair<QJsonObject, QString>> read;
    QObject::connect(&store, &RecordStore::lineRead, &store,
                     [&](const QJsonObject& json, const QString& problem) { read.emplace(json, problem); });
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    store.readLine(dayFrom(line.dayStart));
    QVERIFY(test::waitUntil(&store, &RecordStore::lineRead, [&] { return read.has_value(); }));
    QVERIFY2(read->second.isEmpty(), qPrintable(read->second));
    const qint64 now = qint64(read->first[QStringLiteral("nowMs")].toDouble());
    QVERIFY(now >= before - 1000 && now <= QDateTime::currentMSecsSinceEpoch() + 1000);
    QCOMPARE(qint64(read->first[QStringLiteral("dayStartMs")].toDouble()), line.dayStart);
    QCOMPARE(at(read->first, {QStringLiteral("batches"), QStringLiteral("units.csv"), QStringLiteral("yield"),
                              QStringLiteral("records")}),
             QJsonValue(5));
    QString problem;
    {
      QSqlDatabase db = test::openDirect(line.location, QStringLiteral("check"), &problem);
      QVERIFY2(problem.isEmpty(), qPrintable(problem));
      QSqlQuery benches(db);
      QVERIFY(benches.exec(QStringLiteral("SELECT COUNT(*) FROM benches WHERE name = 'line-page'")) && benches.next());
      QCOMPARE(benches.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
  }

  // The last results narrowed to a bench, a result, both, or fewer.
  void lastResults_filtered_data() {
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("bench");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<int>>("numbers");
    for (const Backend backend : {Backend::SQLite, Backend::PostgreSQL}) {
      const char* store = backend == Backend::SQLite ? "SQLite" : "PostgreSQL";
      QTest::addRow("%s: a bench", store) << backend << QStringLiteral("bench-1") << QString() << 50
                                          << QList<int>{10, 7, 1, 3, 3, 2, 4};
      QTest::addRow("%s: a result", store) << backend << QString() << QStringLiteral("failed") << 50
                                           << QList<int>{1, 3, 3, 2};
      QTest::addRow("%s: both", store) << backend << QStringLiteral("bench-2") << QStringLiteral("rework") << 50
                                       << QList<int>{1};
      QTest::addRow("%s: the newest few", store) << backend << QString() << QString() << 3 << QList<int>{10, 7, 1};
      QTest::addRow("%s: a bench with none", store) << backend << QStringLiteral("bench-9") << QString() << 50
                                                    << QList<int>{};
    }
  }
  void lastResults_filtered() {
    QFETCH(Backend, backend);
    QFETCH(QString, bench);
    QFETCH(QString, result);
    QFETCH(int, limit);
    QFETCH(QList<int>, numbers);
    const Line& line = lineOf(backend);
    Reader reader(line.location);
    QSqlDatabase db = reader.db();
    QString problem;
    const auto results = readLastResults(db, line.units, {bench, result}, &problem, limit);
    QVERIFY2(results, qPrintable(problem));
    QList<int> got;
    for (const LineResult& r : *results) {
      got.append(r.number);
      QVERIFY(bench.isEmpty() || r.bench == bench);
      QVERIFY(result.isEmpty() || r.result == result);
    }
    QCOMPARE(got, numbers);
  }

  // A year of batches: the regular read shows the open ones (records left, or a result in the last week), newest
  // first and at most a fixed number; a finished batch opens again when one of its records changes, and closes when
  // it is finished again. Every batch can still be read by its id, and in the list of every batch, a page at a time.
  void openBatches_ofAYearOfBatches_data() { bothStores(); }
  void openBatches_ofAYearOfBatches() {
    QFETCH(Backend, backend);
    const std::optional<StoreLocation> store = newStore(backend, QStringLiteral("year"));
    QVERIFY2(store, qPrintable(postgres->problem()));
    const StoreLocation location = *store;
    {
      StoreDatabase tables(location, {QStringLiteral("bench-1"), 60s});
      QVERIFY(!tables.open());
    }
    constexpr qint64 Day = 24 * Hour;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Batch k of 61, registered 69 - k days ago (the last the newest), each of two records run an hour after:
    // k % 5 == 0 has a third record never run; k % 5 == 1 had a rework three days ago; the rest are finished and
    // quiet. The newest has never run at all.
    enum class Kind { Left, Recent, Finished, NeverRun };
    QStringList ids;  // oldest first
    QList<Kind> kinds;
    QStringList statements;
    qint64 change = 0;
    for (int k = 0; k <= 60; ++k) {
      const QString id = QString::number(1000 + k).repeated(16);
      const Kind kind = k == 60 ? Kind::NeverRun : k % 5 == 0 ? Kind::Left : k % 5 == 1 ? Kind::Recent : Kind::Finished;
      const qint64 registered = now - (69 - k) * Day;
      ids.append(id);
      kinds.append(kind);
      statements << QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, "
                                   "registered_by) VALUES ('%1', 'batch-%2.csv', %3, %4, 'bench-1')")
                        .arg(id)
                        .arg(k)
                        .arg(kind == Kind::Left ? 3 : kind == Kind::NeverRun ? 4 : 2)
                        .arg(registered);
      if (kind == Kind::NeverRun)
        continue;
      for (int number = 1; number <= 2; ++number) {
        statements << QStringLiteral("INSERT INTO records (batch, number, status, programmed_ms, change) VALUES ('%1', "
                                     "%2, 'programmed', %3, %4)")
                          .arg(id)
                          .arg(number)
                          .arg(registered + Hour)
                          .arg(++change);
        statements << QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, "
                                     "stored_ms) VALUES ('t%1', '%2', %3, 'bench-1', 'programmed', 0, %4, %4)")
                          .arg(change)
                          .arg(id)
                          .arg(number)
                          .arg(registered + Hour);
      }
      if (kind == Kind::Recent)
        statements << QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, "
                                     "stored_ms) VALUES ('r%1', '%1', 1, 'bench-1', 'rework', 1, %2, %2)")
                          .arg(id)
                          .arg(now - 3 * Day);
    }
    Reader reader(location);
    QSqlDatabase db = reader.db();
    QSqlQuery query(db);
    for (const QString& statement : std::as_const(statements))
      QVERIFY2(query.exec(statement), qPrintable(query.lastError().text() + QStringLiteral(": ") + statement));

    const auto openOnes = [&](const QString& also = {}) {
      QStringList open;
      for (qsizetype k = ids.size() - 1; k >= 0; --k)
        if (kinds[k] != Kind::Finished || ids[k] == also)
          open.append(ids[k]);
      return open;
    };
    LineReader line;
    const auto shown = [&](int* leftOut = nullptr) {
      QString problem;
      const auto report = line.readOpen(db, now, dayFrom(now - Hour), &problem);
      if (!report)
        qFatal("the line's figures: %s", qPrintable(problem));
      QStringList batches;
      for (const BatchFigures& b : report->batches)
        batches.append(b.batch);
      if (leftOut)
        *leftOut = report->openLeftOut;
      return batches;
    };
    // The first read counts the newest batches, the next the rest.
    int leftOut = 0;
    QCOMPARE(shown(&leftOut), openOnes().mid(0, line_report::OpenBatchesAtMost));
    const QStringList newest = ids.mid(ids.size() - line_report::CountedPerRead);
    const auto openOfNewest = std::count_if(newest.cbegin(), newest.cend(), [&](const QString& id) { return openOnes().contains(id); });
    QCOMPARE(leftOut, openOfNewest - line_report::OpenBatchesAtMost);
    QCOMPARE(shown(&leftOut), openOnes().mid(0, line_report::OpenBatchesAtMost));
    QCOMPARE(leftOut, openOnes().size() - line_report::OpenBatchesAtMost);

    // A rework claimed on the newest finished batch opens it; programmed again, it is finished again.
    const QString reworked = ids[58];
    QCOMPARE(kinds[58], Kind::Finished);
    const auto claimedThenProgrammed = [&](const QString& status) {
      QVERIFY(query.exec(QStringLiteral("UPDATE records SET status = '%1', base_status = 'programmed', claim_token = "
                                        "'c', holder = 'bench-2', claimed_ms = %2, lease_until_ms = %3, change = %4 "
                                        "WHERE batch = '%5' AND number = 1")
                             .arg(status)
                             .arg(now)
                             .arg(now + 60000)
                             .arg(++change)
                             .arg(reworked)));
    };
    claimedThenProgrammed(QStringLiteral("in_progress"));
    QCOMPARE(shown(), openOnes(reworked).mid(0, line_report::OpenBatchesAtMost));
    claimedThenProgrammed(QStringLiteral("programmed"));
    QCOMPARE(shown(), openOnes().mid(0, line_report::OpenBatchesAtMost));

    // A finished batch by its id, with its figures; an id the store does not have.
    QString problem;
    const auto finished = line.readBatch(db, ids[2], now, dayFrom(now - Hour), &problem);
    QVERIFY2(finished, qPrintable(problem));
    QCOMPARE(finished->batches.size(), 1);
    QCOMPARE(finished->batches[0].fileName, QStringLiteral("batch-2.csv"));
    QCOMPARE(finished->batches[0].records.programmed, 2);
    QCOMPARE(finished->batches[0].lastResults.size(), 2);
    const auto none = line.readBatch(db, QString(64, QLatin1Char('f')), now, dayFrom(now - Hour), &problem);
    QVERIFY2(none, qPrintable(problem));
    QVERIFY(none->batches.isEmpty());

    // Every batch, newest first, a page at a time, with its records' counts.
    QStringList listed;
    for (int page = 0; page < 3; ++page) {
      const auto list = line.readList(db, page, now, &problem);
      QVERIFY2(list, qPrintable(problem));
      QCOMPARE(list->batchCount, 61);
      QCOMPARE(list->pageCount, 2);
      QCOMPARE(list->batches.size(), page == 0 ? line_report::BatchesPerPage : page == 1 ? 11 : 0);
      for (const BatchSummary& b : list->batches) {
        listed.append(b.batch);
        const Kind kind = kinds[ids.indexOf(b.batch)];
        QCOMPARE(b.records.programmed, kind == Kind::NeverRun ? 0 : 2);
        QCOMPARE(b.records.free, kind == Kind::Left ? 1 : kind == Kind::NeverRun ? 4 : 0);
        QCOMPARE(b.lastResultMs == 0, kind == Kind::NeverRun);
      }
    }
    QStringList newestFirst = ids;
    std::reverse(newestFirst.begin(), newestFirst.end());
    QCOMPARE(listed, newestFirst);
  }

  // One clock: the line's time zone decides its day, which has 23 or 25 hours when the clocks change, and the times
  // the export writes, each with its offset, so that the hour repeated in autumn is told apart.
  void oneClock_daysOf23And25Hours_data() {
    QTest::addColumn<QDateTime>("noon");
    QTest::addColumn<int>("hours");
    const QTimeZone berlin("Europe/Berlin");
    QTest::newRow("a winter's day") << QDateTime(QDate(2026, 12, 14), QTime(12, 0), berlin) << 24;
    QTest::newRow("the clocks go forward") << QDateTime(QDate(2026, 3, 29), QTime(12, 0), berlin) << 23;
    QTest::newRow("the clocks go back") << QDateTime(QDate(2026, 10, 25), QTime(12, 0), berlin) << 25;
  }
  void oneClock_daysOf23And25Hours() {
    QFETCH(QDateTime, noon);
    QFETCH(int, hours);
    const LineDay day = LineDay::of(noon.toMSecsSinceEpoch(), noon.timeZone());
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(day.startMs, noon.timeZone()), QDateTime(noon.date(), QTime(0, 0), noon.timeZone()));
    QCOMPARE(day.endMs - day.startMs, hours * Hour);
    QCOMPARE(day.buckets(), hours * 6);
    QCOMPARE(day.timeZone, QByteArray("Europe/Berlin"));

    // A unit in the first ten minutes of the day, in the day's last ten minutes, and, on the day the clocks go back,
    // in each of the two 02:30s.
    StoreLocation location;
    location.sqlitePath = folder->filePath(QStringLiteral("clock-%1.sqlite").arg(hours));
    {
      StoreDatabase tables(location, {QStringLiteral("bench-1"), 60s});
      QVERIFY(!tables.open());
    }
    QList<qint64> finished{day.startMs + 5 * Minute, day.endMs - 5 * Minute};
    if (hours == 25)
      finished << day.startMs + 2 * Hour + 30 * Minute << day.startMs + 3 * Hour + 30 * Minute;
    const QString batch = QString(64, QLatin1Char('c'));
    test::executeSql(location, QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, "
                                              "registered_by) VALUES ('%1', 'clock.csv', 4, %2, 'bench-1')")
                                   .arg(batch)
                                   .arg(day.startMs));
    test::executeSql(location, QStringLiteral("INSERT INTO benches (name, last_seen_ms) VALUES ('bench-1', %1)").arg(day.endMs));
    QList<TraceRow> rows;
    for (qsizetype k = 0; k < finished.size(); ++k) {
      test::executeSql(location, QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, "
                                                "finished_ms, stored_ms) VALUES ('t%1', '%2', %1, 'bench-1', "
                                                "'programmed', 0, %3, %3)")
                                     .arg(k + 1)
                                     .arg(batch)
                                     .arg(finished[k]));
      TraceRow row;
      row.number = int(k + 1);
      row.result = QStringLiteral("programmed");
      row.finishedMs = finished[k];
      rows.append(row);
    }
    Reader reader(location);
    QSqlDatabase db = reader.db();
    QString problem;
    const auto report = readLineReport(db, day.endMs - Minute, day, &problem);
    QVERIFY2(report, qPrintable(problem));
    QList<std::pair<int, int>> units{{0, 1}, {hours * 6 - 1, 1}};
    if (hours == 25)
      units << std::pair{15, 1} << std::pair{21, 1};
    QCOMPARE(text(at(toJson(*report), {QStringLiteral("batches"), QStringLiteral("0"), QStringLiteral("benches"),
                                       QStringLiteral("bench-1"), QStringLiteral("perTenMinutes")})),
             series(units, hours * 6));
    QCOMPARE(report->batches[0].benches[0].today, int(finished.size()));

    const QList<QStringList> table = trace_export::rows(rows, int(finished.size()), noon.timeZone(), [](int) { return QString(); });
    const QString date = noon.date().toString(Qt::ISODate);
    // Summer time from the last Sunday of March to the last of October.
    QCOMPARE(table[0][8], date + QStringLiteral("T00:05:00") + (hours == 25 ? "+02:00" : "+01:00"));
    QCOMPARE(table[1][8], date + QStringLiteral("T23:55:00") + (hours == 23 ? "+02:00" : "+01:00"));
    if (hours == 25) {
      QCOMPARE(table[2][8], date + QStringLiteral("T02:30:00+02:00"));
      QCOMPARE(table[3][8], date + QStringLiteral("T02:30:00+01:00"));
    }
  }

  // The alarms at the top of the page, each naming its bench and the moment it began: a store of one batch of 10
  // records and two benches seen a moment ago, then each row's SQL, run at `now`.
  void alarms_data() {
    QTest::addColumn<QStringList>("statements");  // %N: now, in ms; %B: the batch
    QTest::addColumn<QStringList>("alarms");      // kind, bench, record, minutes before now
    const auto result = [](const char* bench, int number, const char* outcome, int minutesAgo, int conflict = 0) {
      return QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                            "conflict) VALUES ('%1-%2-%3', '%B', %2, '%1', '%4', 0, %N - %3 * 60000, %N, %5)")
          .arg(QLatin1String(bench))
          .arg(number)
          .arg(minutesAgo)
          .arg(QLatin1String(outcome))
          .arg(conflict);
    };
    const auto record = [](int number, const QString& columns, const QString& values) {
      return QStringLiteral("INSERT INTO records (batch, number, %1) VALUES ('%B', %2, %3)").arg(columns).arg(number).arg(values);
    };
    QTest::newRow("three failures in a row") << QStringList{result("bench-1", 1, "failed", 29), result("bench-1", 2, "failed", 19),
                                                            result("bench-1", 3, "failed", 9)}
                                             << QStringList{"failures_in_a_row bench-1 0 29"};
    QTest::newRow("two failures, then programmed")
        << QStringList{result("bench-1", 1, "failed", 29), result("bench-1", 2, "failed", 19), result("bench-1", 3, "programmed", 9)}
        << QStringList{};
    QTest::newRow("a success between failures")
        << QStringList{result("bench-1", 1, "failed", 40), result("bench-1", 2, "programmed", 29),
                       result("bench-1", 3, "failed", 19), result("bench-1", 4, "failed", 9)}
        << QStringList{};
    QTest::newRow("idle 11 minutes, records left") << QStringList{result("bench-1", 1, "programmed", 11)}
                                                   << QStringList{"bench_idle bench-1 0 11"};
    QTest::newRow("idle 9 minutes") << QStringList{result("bench-1", 1, "programmed", 9)} << QStringList{};
    QTest::newRow("idle, no record left")
        << QStringList{QStringLiteral("UPDATE batches SET record_count = 1"), result("bench-1", 1, "programmed", 11),
                       record(1, QStringLiteral("status"), QStringLiteral("'programmed'"))}
        << QStringList{};
    QTest::newRow("idle here, programming another record")
        << QStringList{result("bench-1", 1, "programmed", 11),
                       record(2, QStringLiteral("status, holder, claimed_ms, lease_until_ms"),
                              QStringLiteral("'in_progress', 'bench-1', %N - 1000, %N + 60000"))}
        << QStringList{};
    QTest::newRow("unreachable 5 minutes") << QStringList{QStringLiteral("UPDATE benches SET last_seen_ms = %N - 300000 WHERE name = 'bench-2'")}
                                           << QStringList{"bench_unreachable bench-2 0 5"};
    QTest::newRow("gone 13 hours") << QStringList{QStringLiteral("UPDATE benches SET last_seen_ms = %N - 46800000 WHERE name = 'bench-2'")}
                                   << QStringList{};
    QTest::newRow("a record unknown")
        << QStringList{record(4, QStringLiteral("status, holder, stage, writing_ms, claimed_ms, lease_until_ms, unit_bench"),
                              QStringLiteral("'in_progress', 'bench-1', 'writing', %N - 900000, %N - 960000, %N - 840000, 'bench-1'"))}
        << QStringList{"record_unknown bench-1 4 15"};
    QTest::newRow("a record in two units")
        << QStringList{record(5, QStringLiteral("status"), QStringLiteral("'programmed'")),
                       result("bench-2", 5, "programmed", 7, 1)}
        << QStringList{"record_in_two_units bench-2 5 7"};
    QTest::newRow("a record in two units, settled since")
        << QStringList{record(5, QStringLiteral("status, resolved_ms"), QStringLiteral("'programmed', %N - 60000")),
                       result("bench-2", 5, "programmed", 7, 1)}
        << QStringList{};
  }
  void alarms() {
    QFETCH(QStringList, statements);
    QFETCH(QStringList, alarms);
    StoreLocation location;
    location.sqlitePath = folder->filePath(QStringLiteral("alarms-%1.sqlite").arg(QUuid::createUuid().toString(QUuid::Id128)));
    {
      StoreDatabase tables(location, {QStringLiteral("bench-1"), 60s});
      QVERIFY(!tables.open());
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString batch = QString(64, QLatin1Char('a'));
    statements.prepend(QStringLiteral("INSERT INTO benches (name, last_seen_ms) VALUES ('bench-1', %N - 2000), ('bench-2', %N - 2000)"));
    statements.prepend(QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, registered_by) "
                                      "VALUES ('%B', 'alarms.csv', 10, %N - 7200000, 'bench-1')"));
    for (QString statement : std::as_const(statements))
      test::executeSql(location, statement.replace(QStringLiteral("%N"), QString::number(now)).replace(QStringLiteral("%B"), batch));
    Reader reader(location);
    QSqlDatabase db = reader.db();
    QString problem;
    const auto report = readLineReport(db, now, dayFrom(now - Hour), &problem);
    QVERIFY2(report, qPrintable(problem));
    QStringList got;
    for (const Alarm& a : report->alarms) {
      got.append(QStringLiteral("%1 %2 %3 %4").arg(alarmKindName(a.kind), a.bench).arg(a.record).arg((now - a.sinceMs) / Minute));
      QCOMPARE(a.fileName, a.kind == Alarm::Kind::BenchUnreachable ? QString() : QStringLiteral("alarms.csv"));
    }
    QCOMPARE(got, alarms);
  }

  // Each bench's station as its slots show: written in place of what the bench showed before, in the station's
  // order, each with the time it came to its state, record and unit, kept while only its step or text
  // changes; the file each programs from; a bench gone quiet is said so, and one gone for half a day is left out.
  void stations_eachBenchsSlots_data() { bothStores(); }
  void stations_eachBenchsSlots() {
    QFETCH(Backend, backend);
    const std::optional<StoreLocation> store = newStore(backend, QStringLiteral("stations"));
    QVERIFY2(store, qPrintable(postgres->problem()));
    StoreDatabase benchA(*store, {QStringLiteral("bench-a"), 60s});
    StoreDatabase benchB(*store, {QStringLiteral("bench-b"), 60s});
    QVERIFY(!benchA.open());
    QVERIFY(!benchB.open());
    const QString batch = QString(64, QLatin1Char('a'));
    QVERIFY(!benchA.registerBatch(batch, QStringLiteral("units.csv"), 10));
    const auto slot = [&](const char* port, const char* state, int record = 0, const char* text = "", const char* step = "") {
      return BenchSlot{QString::fromLatin1(port), QString::fromLatin1(state), batch, record,
                       record ? QStringLiteral("Rack A%1").arg(record) : QString(), record ? QStringLiteral("7D100001") : QString(),
                       QString::fromLatin1(step), QString::fromLatin1(text)};
    };
    QVERIFY(!benchA.showSlots({slot("/dev/ttyUSB0", "waiting"), slot("/dev/ttyUSB2", "running", 3, "", "memory_writes"),
                               slot("/dev/ttyUSB10", "waiting")}));
    QVERIFY(!benchB.showSlots({slot("/dev/ttyACM0", "refused", 0, "Incorrect unit type (KVB36)")}));
    const auto read = [&] {
      QString problem;
      const auto report = benchA.lineReport(dayFrom(0), &problem);
      if (!report)
        qFatal("line: %s", qPrintable(problem));
      return *report;
    };
    const auto shown = [](const LineReport& report) {
      QStringList got;
      for (const StationFigures& station : report.stations)
        for (const SlotFigures& s : station.slots)
          got.append(QStringLiteral("%1%2 %3 %4 %5 %6 %7 %8 %9")
                         .arg(station.bench, station.reachable ? QString() : QStringLiteral(" (unreachable)"), s.slot.port,
                              s.slot.state)
                         .arg(s.slot.record)
                         .arg(s.slot.step, s.slot.text, s.fileName, s.slot.relaySerial));
      return got;
    };
    LineReport report = read();
    QCOMPARE(shown(report), QStringList({
                                "bench-a /dev/ttyUSB0 waiting 0   units.csv ",
                                "bench-a /dev/ttyUSB2 running 3 memory_writes  units.csv 7D100001",
                                "bench-a /dev/ttyUSB10 waiting 0   units.csv ",
                                "bench-b /dev/ttyACM0 refused 0  Incorrect unit type (KVB36) units.csv ",
                            }));
    const QJsonObject json = toJson(report);
    QCOMPARE(json["stations"][0]["slots"][1].toObject().keys(),
             QStringList({"batch", "fileName", "instance", "port", "record", "relaySerial", "sinceMs", "state", "step", "text"}));
    QCOMPARE(json["stations"][0]["slots"][1]["instance"].toString(), QStringLiteral("Rack A3"));

    // A minute later: the running slot's step moves on (its time kept), another slot gets a unit (its time anew), and
    // a port the station no longer has goes.
    test::executeSql(*store, QStringLiteral("UPDATE station_slots SET since_ms = since_ms - 60000"));
    const LineReport earlier = read();
    QVERIFY(!benchA.showSlots({slot("/dev/ttyUSB0", "claiming"), slot("/dev/ttyUSB2", "running", 3, "", "record_output")}));
    report = read();
    QCOMPARE(shown(report), QStringList({
                                "bench-a /dev/ttyUSB0 claiming 0   units.csv ",
                                "bench-a /dev/ttyUSB2 running 3 record_output  units.csv 7D100001",
                                "bench-b /dev/ttyACM0 refused 0  Incorrect unit type (KVB36) units.csv ",
                            }));
    QCOMPARE(report.stations[0].slots[1].sinceMs, earlier.stations[0].slots[1].sinceMs);
    QVERIFY(report.stations[0].slots[0].sinceMs >= earlier.stations[0].slots[0].sinceMs + 59000);
    QCOMPARE(report.stations[1].slots[0].sinceMs, earlier.stations[1].slots[0].sinceMs);

    // Quiet for a minute: unreachable, its slots as it left them; for half a day: not shown. A station with no slot
    // left shows nothing.
    test::executeSql(*store, QStringLiteral("UPDATE benches SET last_seen_ms = last_seen_ms - 60000 WHERE name = 'bench-b'"));
    QCOMPARE(shown(read()).last(), QStringLiteral("bench-b (unreachable) /dev/ttyACM0 refused 0  Incorrect unit type (KVB36) units.csv "));
    test::executeSql(*store, QStringLiteral("UPDATE benches SET last_seen_ms = last_seen_ms - 43200000 WHERE name = 'bench-b'"));
    QCOMPARE(read().stations.size(), 1);
    QVERIFY(!benchA.showSlots({}));
    QCOMPARE(read().stations.size(), 0);
  }
};

QTEST_GUILESS_MAIN(TestLineReport)
#include "test_line_report.moc"
