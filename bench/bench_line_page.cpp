// The line page against a year of batches: 1,000 batches and 1,000,000 results. The live batch, well into production:
// 90,000 records with 100,000 results from 20 benches, spread over the last 23 days and today (first runs, one in
// twenty failed with its step and text, retries of failed records, reworks of returned units, some of those failed
// too, a few conflicts), ten records in progress and five unknown. An archived batch of 96,000 records, finished two
// months ago, with 101,600 results (5,600 records failed once, then were programmed). And 998 finished batches of 800
// records and 800 results each, over the year before. The store is filled with SQL in one transaction, its tables
// made by the store's own open().
// PostgreSQL's tables are then vacuumed and analysed, as its autovacuum does by itself soon after that many rows: read
// straight after the fill, before that, the counts of the batch's records take their rows from the table rather than
// the indexes alone, and the same read took about 190 ms on the development machine.
//
//   pg_ms, sqlite_ms   the median time of the regular read, one StoreDatabase::lineReport() (every figure the page
//                      shows of the open batches), on a private PostgreSQL server on loopback and on one SQLite file,
//                      once the reader has counted every batch's records (first_pg_ms: its first read, which counts
//                      the newest 50 batches; the page shows the open ones it has counted)
//   ratio              pg_ms against 100 ms (ceiling 1.0): the serve command reads the store every second
//   archived_pg_ms, archived_sqlite_ms   the median time of the on-demand read of the archived batch of 101,600
//                      results (StoreDatabase::batchReport(), as /?batch=ID asks for it)
//   archived_ratio     archived_pg_ms against the store's bound on one statement, 4,000 ms (ceiling 1.0)
//   cpu_percent        `strovane serve` on the PostgreSQL store, with 50 browsers (five to a loopback address, as the
//                      server lets in at most 8 connections from one) each asking for /api/line 30 times,
//                      each a second after its last answer as the page does: the serve process's CPU time (utime +
//                      stime, every thread) from the first ask to the last answer, as a share of one core
//   cpu_ratio          cpu_percent against 10 % (ceiling 1.0)
//   requests           the answers the browsers got, every one 200 with the line's JSON
//
// A missed ceiling shows in its ratio (above 1.0); the benchmark fails only when the page's data is wrong or missing.

#include "bench_figures.h"
#include "direct_sql.h"
#include "own_home.h"
#include "private_postgres.h"
#include "store/store_database.h"
#include "wait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

using namespace strovane;
using bench::cpuSecondsOf;
using bench::die;
using bench::median;
using namespace std::chrono_literals;

namespace {

constexpr int Records = 90000;
constexpr int Benches = 20;
constexpr int FirstRuns = 86000;  // records 1..86000 have run; one in twenty failed its first run
constexpr int Retries = 3000;     // failed records 20, 40, ... 60000 programmed again
constexpr int Results = 100000;   // the rest: reworks of records 1, 3, 5, ..., one in ten failed
constexpr int InProgress = 10;    // records 86001..86010, on benches 1..10
constexpr int Unknown = 5;        // records 86011..86015: their writing began, their claims ran out
constexpr qint64 Spacing = 20000;  // one result every 20 s, the last one now

// The regular read's warm reads: until the reader has counted every batch once, and two more.
constexpr int ArchivedBatches = 998;
constexpr int ArchivedRecords = 800;
constexpr int BigRecords = 96000;
constexpr int BigRetries = 5600;
constexpr int AllResults = Results + BigRecords + BigRetries + ArchivedBatches * ArchivedRecords;
static_assert(AllResults == 1000000);
constexpr int WarmReads = (ArchivedBatches + 2) / line_report::CountedPerRead + 2;
constexpr int Reads = 20;
constexpr int ArchivedReads = 5;
constexpr double ArchivedCeilingMs = 4000;
constexpr double ReadCeilingMs = 100;

constexpr int Browsers = 50;
constexpr int Asks = 30;  // each browser's asks, a second after each answer: about 30 s
constexpr double CpuCeilingPercent = 10;

// The batch, known by the SHA-256 of a record file as every batch is.
const QString Batch =
    QString::fromLatin1(QCryptographicHash::hash("line page benchmark", QCryptographicHash::Sha256).toHex());
const QString BigBatch =
    QString::fromLatin1(QCryptographicHash::hash("archived batch", QCryptographicHash::Sha256).toHex());

QString text(qint64 value) { return QString::number(value); }

// The failure of a failed run `i`, by one of four steps and their texts.
QString failureCase(const QString& i, bool step) {
  const char* steps[] = {"identity", "display_code", "memory_writes", "unit_id"};
  const char* texts[] = {"Could not acquire relay serial number", "The display board did not answer",
                         "Memory write not acknowledged at block 12", "Unit ID rejected by the relay board"};
  QString sql = QStringLiteral("CASE (%1 / 20) % 4").arg(i);
  for (int k = 0; k < 4; ++k)
    sql += QStringLiteral(" WHEN %1 THEN '%2'").arg(k).arg(QLatin1String(step ? steps[k] : texts[k]));
  return sql + QStringLiteral(" END");
}

// The statements that fill the store, the same for both kinds; `now` the store's clock.
QStringList fillStatements(qint64 now) {
  const QString n = text(now);
  const QString bench = QStringLiteral("'bench-' || CAST(%1 % 20 + 1 AS TEXT)");
  QStringList sql;
  sql << QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, registered_by) VALUES "
                        "('%1', 'units.csv', %2, %3, 'bench-1')")
             .arg(Batch)
             .arg(Records)
             .arg(now - 24LL * 86400000);
  // Nineteen benches seen a moment ago, one gone an hour ago.
  sql << QStringLiteral("INSERT INTO benches (name, last_seen_ms) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                        "i + 1 FROM n WHERE i < %1) SELECT 'bench-' || CAST(i AS TEXT), CASE WHEN i = %1 THEN %2 - "
                        "3600000 ELSE %2 - 5000 END FROM n")
             .arg(Benches)
             .arg(n);
  // Result i: the first run of record i, a retry of a failed record, or a rework; finished (Results - i) * 20 s ago.
  sql << QStringLiteral(
             "INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, relay_serial, "
             "display_serial, human_serial, relay_version, display_version, text, log_line, conflict, step) "
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
             "SELECT 'token-' || CAST(i AS TEXT), '%2', number, %3, result, rework, finished, finished + 40, "
             "CASE WHEN result <> 'failed' THEN '7D1' || CAST(100000 + number AS TEXT) END, "
             "CASE WHEN result <> 'failed' THEN '7D2' || CAST(100000 + number AS TEXT) END, "
             "CASE WHEN result <> 'failed' THEN 'KVB31' || CAST(100000 + number AS TEXT) || '_R501(1)' END, "
             "'2.1.2', '2.1.2', CASE WHEN result = 'failed' THEN %4 ELSE 'PROGRAMMING COMPLETE' END, "
             "'Rack ' || CAST(number AS TEXT) || ',Hall 2,' || result || ',KVB31' || CAST(100000 + number AS TEXT), "
             "CASE WHEN result = 'programmed' AND i % 5000 = 1 THEN 1 ELSE 0 END, "
             "CASE WHEN result = 'failed' THEN %5 ELSE 'complete' END "
             "FROM (SELECT i, "
             "CASE WHEN i <= %6 THEN i WHEN i <= %7 THEN (i - %6) * 20 ELSE 2 * (i - %7 - 1) + 1 END AS number, "
             "CASE WHEN i <= %6 THEN (CASE WHEN i % 20 = 0 THEN 'failed' ELSE 'programmed' END) WHEN i <= %7 THEN "
             "'programmed' WHEN i % 10 = 0 THEN 'failed' ELSE 'rework' END AS result, "
             "CASE WHEN i > %7 THEN 1 ELSE 0 END AS rework, "
             "%8 - CAST(%1 - i AS BIGINT) * %9 AS finished FROM n) runs")
             .arg(Results)
             .arg(Batch, bench.arg(QStringLiteral("i")), failureCase(QStringLiteral("i"), false),
                  failureCase(QStringLiteral("i"), true))
             .arg(FirstRuns)
             .arg(FirstRuns + Retries)
             .arg(n)
             .arg(Spacing);
  // Record i as those results left it; the records never run have no row (free).
  sql << QStringLiteral(
             "INSERT INTO records (batch, number, instance, fields, status, claim_token, holder, claimed_ms, "
             "lease_until_ms, programmed_by, programmed_ms, relay_serial, display_serial, human_serial, relay_version, "
             "display_version, log_line, reworks, last_failure, failure_bench, failure_ms, change, stage, writing_ms, "
             "first_run, first_run_ms, run_programmed) "
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
             "SELECT '%2', i, 'Rack ' || CAST(i AS TEXT), 'Rack ' || CAST(i AS TEXT) || ',Hall 2', status, "
             "CASE WHEN i > %3 THEN 'claim-' || CAST(i AS TEXT) END, "
             "CASE WHEN i > %3 THEN 'bench-' || CAST(i - %3 AS TEXT) END, "
             "CASE WHEN i > %3 + %4 THEN %5 - 900000 WHEN i > %3 THEN %5 - 40000 END, "
             "CASE WHEN i > %3 + %4 THEN %5 - 840000 WHEN i > %3 THEN %5 + 3600000 END, "
             "CASE WHEN status = 'programmed' THEN %6 END, "
             "CASE WHEN status = 'programmed' THEN (CASE WHEN i % 20 = 0 THEN retry_ms ELSE first_ms END) END, "
             "CASE WHEN status = 'programmed' THEN '7D1' || CAST(100000 + i AS TEXT) END, "
             "CASE WHEN status = 'programmed' THEN '7D2' || CAST(100000 + i AS TEXT) END, "
             "CASE WHEN status = 'programmed' THEN 'KVB31' || CAST(100000 + i AS TEXT) || '_R501(1)' END, "
             "CASE WHEN status = 'programmed' THEN '2.1.2' END, CASE WHEN status = 'programmed' THEN '2.1.2' END, "
             "CASE WHEN status = 'programmed' THEN 'Rack ' || CAST(i AS TEXT) || ',Hall 2,programmed' END, "
             "CASE WHEN i % 2 = 1 AND i < 2 * %7 THEN 1 ELSE 0 END, "
             "CASE WHEN status = 'free' THEN %8 END, CASE WHEN status = 'free' THEN %9 END, "
             "CASE WHEN status = 'free' THEN first_ms END, i, "
             "CASE WHEN i > %3 + %4 THEN 'writing' ELSE '' END, CASE WHEN i > %3 + %4 THEN %5 - 890000 END, "
             "CASE WHEN i > %3 THEN NULL WHEN i % 20 = 0 THEN 'failed' ELSE 'programmed' END, "
             "CASE WHEN i > %3 THEN NULL ELSE first_ms END, CASE WHEN status = 'programmed' THEN 1 ELSE 0 END "
             "FROM (SELECT i, CASE WHEN i > %3 THEN 'in_progress' WHEN i % 20 = 0 AND i > 20 * %10 THEN 'free' ELSE "
             "'programmed' END AS status, "
             "%5 - CAST(%11 - i AS BIGINT) * %12 AS first_ms, "
             "%5 - CAST(%11 - %3 - i / 20 AS BIGINT) * %12 AS retry_ms FROM n) r")
             .arg(FirstRuns + InProgress + Unknown)
             .arg(Batch)
             .arg(FirstRuns)
             .arg(InProgress)
             .arg(n)
             .arg(QStringLiteral(
                      "'bench-' || CAST((CASE WHEN i % 20 = 0 THEN %1 + i / 20 ELSE i END) % 20 + 1 AS TEXT)")
                      .arg(FirstRuns))
             .arg(Results - FirstRuns - Retries)
             .arg(failureCase(QStringLiteral("i"), false), bench.arg(QStringLiteral("i")))
             .arg(Retries)
             .arg(Results)
             .arg(Spacing);
  // The archived batch: record i's first run (one in every 96/5.6 failed: records 1 to 5,600) 60 days ago and on, 20 s
  // apart; the failed ones programmed again after all first runs.
  const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");
  const QString bigStart = text(now - 60LL * 86400000);
  sql << QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, registered_by) VALUES "
                        "('%1', 'archived.csv', %2, %3, 'bench-1')")
             .arg(BigBatch)
             .arg(BigRecords)
             .arg(bigStart);
  sql << numbers.arg(BigRecords + BigRetries) +
             QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                            "relay_serial, text, step, conflict) SELECT 'big-' || CAST(i AS TEXT), '%1', CASE WHEN i > "
                            "%2 THEN i - %2 ELSE i END, %3, CASE WHEN i <= %4 THEN 'failed' ELSE 'programmed' END, 0, "
                            "%5 + CAST(i AS BIGINT) * 20000, %5 + CAST(i AS BIGINT) * 20000 + 40, '7D1' || CAST(i AS "
                            "TEXT), CASE WHEN i <= %4 THEN %6 ELSE 'PROGRAMMING COMPLETE' END, CASE WHEN i <= %4 THEN "
                            "%7 ELSE 'complete' END, 0 FROM n")
                 .arg(BigBatch)
                 .arg(BigRecords)
                 .arg(bench.arg(QStringLiteral("i")))
                 .arg(BigRetries)
                 .arg(bigStart, failureCase(QStringLiteral("i"), false), failureCase(QStringLiteral("i"), true));
  sql << numbers.arg(BigRecords) +
             QStringLiteral("INSERT INTO records (batch, number, instance, status, programmed_by, programmed_ms, "
                            "relay_serial, change, first_run, first_run_ms, run_programmed) SELECT '%1', i, 'Archived ' "
                            "|| CAST(i AS TEXT), 'programmed', 'bench-1', %2 + CAST(i AS BIGINT) * 20000, '7D1' || "
                            "CAST(i AS TEXT), i, CASE WHEN i <= %3 THEN 'failed' ELSE 'programmed' END, %2 + CAST(i AS "
                            "BIGINT) * 20000, 1 FROM n")
                 .arg(BigBatch, bigStart)
                 .arg(BigRetries);
  // 998 finished batches over the year before, one every 8 hours from 370 days ago, their 800 records each run
  // within an hour of the batch's registration.
  QStringList ids;
  for (int k = 0; k < ArchivedBatches; ++k)
    ids << QStringLiteral("('%1', 'old-%2.csv', %3, %4, 'bench-1')")
               .arg(k, 64, 10, QLatin1Char('0'))
               .arg(k)
               .arg(ArchivedRecords)
               .arg(now - 370LL * 86400000 + qint64(k) * 8 * 3600000);
  sql << QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, registered_by) VALUES ") +
             ids.join(QStringLiteral(", "));
  sql << numbers.arg(ArchivedRecords) +
             QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                            "relay_serial, text, step, conflict) SELECT b.sha256 || '-' || CAST(n.i AS TEXT), b.sha256, "
                            "n.i, %1, 'programmed', 0, b.registered_ms + n.i * 4000, b.registered_ms + n.i * 4000 + 40, "
                            "'7D1' || CAST(n.i AS TEXT), 'PROGRAMMING COMPLETE', 'complete', 0 FROM batches b CROSS JOIN "
                            "n WHERE b.file_name LIKE 'old-%'")
                 .arg(bench.arg(QStringLiteral("n.i")));
  sql << numbers.arg(ArchivedRecords) +
             QStringLiteral("INSERT INTO records (batch, number, instance, status, programmed_by, programmed_ms, "
                            "relay_serial, change, first_run, first_run_ms, run_programmed) SELECT b.sha256, n.i, 'Old ' "
                            "|| CAST(n.i AS TEXT), 'programmed', 'bench-1', b.registered_ms + n.i * 4000, '7D1' || "
                            "CAST(n.i AS TEXT), n.i, 'programmed', b.registered_ms + n.i * 4000, 1 FROM batches b CROSS "
                            "JOIN n WHERE b.file_name LIKE 'old-%'");
  return sql;
}

QSqlDatabase connect(const StoreLocation& location, const QString& name) {
  QString problem;
  QSqlDatabase db = test::openDirect(location, name, &problem);
  if (!db.isOpen())
    die(qPrintable(QStringLiteral("cannot open the store to fill it: ") + problem));
  return db;
}

// The store's tables made by the store itself, then filled in one transaction. PostgreSQL's tables are then vacuumed
// and their statistics brought up to date, as the server's autovacuum does by itself soon after that many rows arrive.
void fill(const StoreLocation& location) {
  {
    StoreDatabase schema(location, {QStringLiteral("bench-1"), 60s});
    if (const auto problem = schema.open())
      die(qPrintable(*problem));
  }
  const QString name = QStringLiteral("fill");
  {
    QSqlDatabase db = connect(location, name);
    QSqlQuery query(db);
    const bool postgres = location.kind == StoreLocation::Kind::PostgreSQL;
    const SqlDialect dialect = postgres ? SqlDialect::PostgreSQL : SqlDialect::SQLite;
    if (!query.exec(QStringLiteral("SELECT ") + store_schema::nowMs(dialect)) || !query.next())
      die(qPrintable(QStringLiteral("no time from the store: ") + query.lastError().text()));
    const qint64 now = query.value(0).toLongLong();
    query.finish();
    const auto run = [&](const QString& sql) {
      if (!query.exec(sql))
        die(qPrintable(QStringLiteral("filling the store: ") + query.lastError().text() + QStringLiteral("\n") + sql));
    };
    run(QStringLiteral("BEGIN"));
    for (const QString& sql : fillStatements(now))
      run(sql);
    run(QStringLiteral("COMMIT"));
    if (postgres)
      run(QStringLiteral("VACUUM ANALYZE"));
  }
  QSqlDatabase::removeDatabase(name);
}

LineDay today() { return LineDay::of(QDateTime::currentMSecsSinceEpoch(), QTimeZone::systemTimeZone()); }

// What the report must hold of the store filled above: else the time is not that of the page's data.
void check(const LineReport& report) {
  if (report.batches.size() != 1)
    die("the report does not hold the batch");
  const BatchFigures& b = report.batches.first();
  const int failedLeft = FirstRuns / 20 - Retries;
  const bool right =
      b.recordCount == Records && b.benches.size() >= Benches && b.lastResults.size() == line_report::LastResults &&
      b.records.programmed == FirstRuns - failedLeft && b.records.failed == failedLeft &&
      b.records.inProgress + b.records.free + b.records.unknown == Records - FirstRuns &&
      b.yield.records == FirstRuns && b.yield.firstPass == FirstRuns - FirstRuns / 20 &&
      b.reworkRuns == Results - FirstRuns - Retries && b.failuresByStep.size() == 4 && b.failuresByText.size() == 4;
  if (!right)
    die(qPrintable(QStringLiteral("the report's figures are not the store's: %1 programmed, %2 failed, %3 in progress, "
                                  "%4 unknown, %5 free, %6 benches, %7 last results, yield %8/%9, %10 reworks")
                       .arg(b.records.programmed)
                       .arg(b.records.failed)
                       .arg(b.records.inProgress)
                       .arg(b.records.unknown)
                       .arg(b.records.free)
                       .arg(b.benches.size())
                       .arg(b.lastResults.size())
                       .arg(b.yield.firstPass)
                       .arg(b.yield.records)
                       .arg(b.reworkRuns)));
}

struct ReadFigures {
  double firstMs = 0;
  double medianMs = 0;
  double archivedMs = 0;
};

// The regular read's first time and its median once warm; the on-demand read of the archived batch.
ReadFigures readMs(const StoreLocation& location) {
  StoreDatabase db(location, {QStringLiteral("line-page"), 60s});
  if (const auto problem = db.open())
    die(qPrintable(*problem));
  ReadFigures figures;
  QList<double> times;
  for (int k = 0; k < WarmReads + Reads; ++k) {
    QString problem;
    QElapsedTimer one;
    one.start();
    const std::optional<LineReport> report = db.lineReport(today(), &problem);
    const double ms = double(one.nsecsElapsed()) / 1e6;
    if (!report)
      die(qPrintable(QStringLiteral("the line's figures cannot be read: ") + problem));
    if (k == 0)
      figures.firstMs = ms;
    if (k >= WarmReads) {
      check(*report);
      times.append(ms);
    }
  }
  figures.medianMs = median(times);
  times.clear();
  for (int k = 0; k < ArchivedReads; ++k) {
    QString problem;
    QElapsedTimer one;
    one.start();
    const std::optional<LineReport> report = db.batchReport(BigBatch, today(), &problem);
    times.append(double(one.nsecsElapsed()) / 1e6);
    if (!report)
      die(qPrintable(QStringLiteral("the archived batch cannot be read: ") + problem));
    const bool right = report->batches.size() == 1 && report->batches[0].records.programmed == BigRecords &&
                       report->batches[0].yield.firstPass == BigRecords - BigRetries &&
                       report->batches[0].failuresByStep.size() == 4;
    if (!right)
      die("the archived batch's figures are not the store's");
  }
  figures.archivedMs = median(times);
  return figures;
}

int freeLoopbackPort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Whether an answer is the page's data: 200, JSON, the store reachable and the line's batch in it.
QString answerProblem(int status, const QByteArray& contentType, const QByteArray& body) {
  if (status != 200)
    return QStringLiteral("status %1").arg(status);
  if (!contentType.startsWith("application/json"))
    return QStringLiteral("not JSON: ") + QString::fromLatin1(contentType);
  QJsonParseError error;
  const QJsonDocument page = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError)
    return QStringLiteral("not JSON: ") + error.errorString();
  if (!page[QStringLiteral("store")][QStringLiteral("reachable")].toBool())
    return QStringLiteral("the store unreachable");
  if (page[QStringLiteral("line")][QStringLiteral("batches")].toArray().size() != 1)
    return QStringLiteral("no batch in the line");
  return {};
}

// A browser on a computer of the line of its own: one keep-alive connection from its own loopback address (the
// server lets no more than 8 connections in from one address), asking as the page does.
struct Browser {
  QHostAddress from;
  QTcpSocket socket;
  QTimer tick;
  QByteArray received;
  int asked = 0;
  bool waiting = false;

  // One whole answer at the front of what was received, taken from it: its status, Content-Type and body.
  std::optional<std::tuple<int, QByteArray, QByteArray>> takeAnswer() {
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0)
      return std::nullopt;
    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).split(' ');
    qsizetype length = 0;
    QByteArray contentType;
    for (const QByteArray& line : lines) {
      const qsizetype colon = line.indexOf(':');
      const QByteArray name = line.left(colon).trimmed().toLower();
      if (name == "content-length")
        length = line.mid(colon + 1).trimmed().toLongLong();
      else if (name == "content-type")
        contentType = line.mid(colon + 1).trimmed();
    }
    if (received.size() < headEnd + 4 + length)
      return std::nullopt;
    const QByteArray body = received.mid(headEnd + 4, length);
    received.remove(0, headEnd + 4 + length);
    return std::tuple{statusLine.value(1).toInt(), contentType, body};
  }
};

struct ServeFigures {
  double cpuPercent = 0;
  int requests = 0;
};

// `strovane serve` on the store at `url`, and 50 browsers asking for its data once a second for 30 s.
ServeFigures fiftyBrowsers(const QString& url) {
  QByteArray said;  // what it says, on standard output and error
  QProcess serve;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();  // PGPASSFILE among it
  environment.insert(QStringLiteral("STROVANE_RECORD_STORE"), url);
  environment.insert(QStringLiteral("STROVANE_BENCH_NAME"), QStringLiteral("line-server"));
  serve.setProcessEnvironment(environment);
  serve.setProcessChannelMode(QProcess::MergedChannels);
  QObject::connect(&serve, &QProcess::readyReadStandardOutput, [&] { said += serve.readAllStandardOutput(); });
  int port = 0;
  // A port found free may be taken before the command listens on it: then another.
  for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
    port = freeLoopbackPort();
    said.clear();
    serve.start(QStringLiteral(STROVANE_CLI),
                {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)});
    if (!serve.waitForStarted(10000))
      die("cannot start strovane serve");
    const bool listening = test::waitUntil(
        &serve, &QProcess::readyReadStandardOutput,
        [&] { return said.contains("http://") || serve.state() == QProcess::NotRunning; }, 30s);
    if (!listening)
      die(qPrintable(QStringLiteral("strovane serve did not say where it listens within 30 s: ") +
                     QString::fromLocal8Bit(said)));
    if (serve.state() == QProcess::NotRunning) {
      std::fprintf(stderr, "strovane serve ended: %s\n", said.constData());
      port = 0;
    }
  }
  if (port == 0)
    die("strovane serve did not listen");
  const QUrl api(QStringLiteral("http://127.0.0.1:%1/api/line").arg(port));

  // Its first read of the store done: the data holds the line. Nothing tells of it but the data itself: asked every
  // 100 ms, at most for 30 s.
  {
    QNetworkAccessManager manager;
    QElapsedTimer waited;
    waited.start();
    QString problem = QStringLiteral("no answer");
    while (waited.elapsed() < 30000) {
      QNetworkReply* reply = manager.get(QNetworkRequest(api));
      if (!test::waitUntil(reply, &QNetworkReply::finished, [&] { return reply->isFinished(); }, 10s))
        die("strovane serve does not answer");
      problem = reply->error() != QNetworkReply::NoError
                    ? reply->errorString()
                    : answerProblem(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                    reply->rawHeader("Content-Type"), reply->readAll());
      reply->deleteLater();
      if (problem.isEmpty())
        break;
      QEventLoop pause;
      QTimer::singleShot(100ms, &pause, &QEventLoop::quit);
      pause.exec();
    }
    if (!problem.isEmpty())
      die(qPrintable(QStringLiteral("the line page's data is not there after 30 s: ") + problem));
  }

  // Fifty browsers, each with a connection of its own, their first asks spread over a second; each asks again a
  // second after its answer, as the page does. The serve process's CPU time from the first ask to the last answer.
  std::vector<std::unique_ptr<Browser>> browsers;
  int answers = 0;
  QString wrong;
  QEventLoop loop;
  const QByteArray request = "GET /api/line HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
  const auto ask = [&](Browser* b) {
    ++b->asked;
    b->waiting = true;
    if (b->socket.state() == QAbstractSocket::ConnectedState) {
      b->socket.write(request);
      return;
    }
    b->socket.abort();
    b->received.clear();
    b->socket.bind(b->from);
    b->socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  };
  const auto fail = [&](const QString& problem) {
    if (wrong.isEmpty())
      wrong = problem;
    loop.quit();
  };
  for (int k = 0; k < Browsers; ++k) {
    browsers.push_back(std::make_unique<Browser>());
    Browser* b = browsers.back().get();
    b->from = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + k / 5));  // five browsers to an address
    QObject::connect(&b->socket, &QTcpSocket::connected, &loop, [&, b] { b->socket.write(request); });
    QObject::connect(&b->socket, &QTcpSocket::disconnected, &loop, [&, b] {
      if (b->waiting)
        fail(QStringLiteral("the server closed a browser's connection before answering"));
    });
    QObject::connect(&b->socket, &QTcpSocket::errorOccurred, &loop, [&, b] {
      if (b->waiting && b->socket.error() != QAbstractSocket::RemoteHostClosedError)
        fail(QStringLiteral("a browser's connection: ") + b->socket.errorString());
    });
    QObject::connect(&b->socket, &QTcpSocket::readyRead, &loop, [&, b] {
      b->received += b->socket.readAll();
      while (const auto answer = b->takeAnswer()) {
        b->waiting = false;
        const auto& [status, contentType, body] = *answer;
        if (const QString problem = answerProblem(status, contentType, body); !problem.isEmpty())
          return fail(problem);
        ++answers;
        if (answers == Browsers * Asks)
          return loop.quit();
        if (b->asked < Asks)
          b->tick.start();
      }
    });
    b->tick.setSingleShot(true);
    b->tick.setTimerType(Qt::PreciseTimer);
    b->tick.setInterval(std::chrono::milliseconds(k * 1000 / Browsers));  // the first ask, then every second
    QObject::connect(&b->tick, &QTimer::timeout, &loop, [&ask, b] {
      b->tick.setInterval(1s);
      ask(b);
    });
  }
  const double cpuBefore = cpuSecondsOf(serve.processId());
  QElapsedTimer wall;
  wall.start();
  for (const auto& b : browsers)
    b->tick.start();
  // Every answer in: 30 s and the answers' own time; at most 15 s more.
  QTimer::singleShot(std::chrono::milliseconds(Asks * 1000 + 15000), &loop, &QEventLoop::quit);
  const QMetaObject::Connection ended = QObject::connect(&serve, &QProcess::finished, &loop, [&] {
    wrong = QStringLiteral("strovane serve ended");
    loop.quit();
  });
  loop.exec();
  QObject::disconnect(ended);
  if (!wrong.isEmpty())
    die(qPrintable(QStringLiteral("a browser's answer was wrong: ") + wrong));
  const double cpuSeconds = cpuSecondsOf(serve.processId()) - cpuBefore;
  const double seconds = double(wall.nsecsElapsed()) / 1e9;
  if (answers != Browsers * Asks)
    die(qPrintable(QStringLiteral("%1 answers of %2 within %3 s").arg(answers).arg(Browsers * Asks).arg(Asks + 15)));
  std::printf("%d answers in %.1f s\n", answers, seconds);
  browsers.clear();

  serve.terminate();
  if (!serve.waitForFinished(10000)) {
    serve.kill();
    serve.waitForFinished(5000);
  }
  return {100.0 * cpuSeconds / seconds, answers};
}

}  // namespace

int main(int argc, char* argv[]) {
  bench::enterOwnHome();
  QCoreApplication app(argc, argv);
  test::PrivatePostgres postgres;
  if (!postgres.start())
    die(qPrintable(postgres.problem()));
  QTemporaryDir folder;
  StoreLocation sqlite;
  sqlite.sqlitePath = folder.filePath(QStringLiteral("records.sqlite"));

  QElapsedTimer filling;
  filling.start();
  fill(postgres.location());
  fill(sqlite);
  std::printf("stores filled in %.1f s\n", double(filling.elapsed()) / 1000);

  const ReadFigures pg = readMs(postgres.location());
  const ReadFigures lite = readMs(sqlite);
  std::printf("the open batches' figures: PostgreSQL %.2f ms (first read %.2f ms), SQLite %.2f ms (first %.2f ms); "
              "the archived batch's: PostgreSQL %.2f ms, SQLite %.2f ms\n",
              pg.medianMs, pg.firstMs, lite.medianMs, lite.firstMs, pg.archivedMs, lite.archivedMs);
  std::fflush(stdout);

  const ServeFigures serve = fiftyBrowsers(postgres.url());
  std::printf("RESULT line_page pg_ms=%.2f sqlite_ms=%.2f ratio=%.3f first_pg_ms=%.2f archived_pg_ms=%.2f "
              "archived_sqlite_ms=%.2f archived_ratio=%.3f cpu_percent=%.2f cpu_ratio=%.3f requests=%d batches=%d "
              "results=%d benches=%d\n",
              pg.medianMs, lite.medianMs, pg.medianMs / ReadCeilingMs, pg.firstMs, pg.archivedMs, lite.archivedMs,
              pg.archivedMs / ArchivedCeilingMs, serve.cpuPercent, serve.cpuPercent / CpuCeilingPercent,
              serve.requests, ArchivedBatches + 2, AllResults, Benches);
  return 0;
}
