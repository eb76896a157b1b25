#include "bench_line.h"
#include "direct_sql.h"
#include "headless_browser.h"
#include "private_postgres.h"
#include "store/line_report.h"
#include "store/store_database.h"
#include "web/line_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// The README's role for the line page, word for word: it may read every table the benches have and will make, and
// nothing else. ("line1", "bench" and the password stand for the store's database, the benches' role and a secret.)
const QStringList ReadOnlyRole = {
    QStringLiteral("CREATE ROLE line LOGIN PASSWORD '…'"),
    QStringLiteral("ALTER ROLE line SET default_transaction_read_only = on"),
    QStringLiteral("GRANT CONNECT ON DATABASE line1 TO line"),
    QStringLiteral("GRANT USAGE ON SCHEMA public TO line"),
    QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO line"),
    QStringLiteral("ALTER DEFAULT PRIVILEGES FOR ROLE bench IN SCHEMA public GRANT SELECT ON TABLES TO line"),
};

// Batches as the store names them: the SHA-256 of their record files.
const QString Batch = QString(64, QLatin1Char('a'));
const QString LaterBatch = QString(64, QLatin1Char('c'));

const QString Hostile = QStringLiteral("<img src=x onerror=\"window.pwned=1\">");

QJsonObject result(int record, const QString& instance, const QString& bench, qint64 ms, const QString& outcome) {
  return {{"record", record}, {"instance", instance}, {"bench", bench}, {"finishedMs", ms}, {"result", outcome},
          {"rework", false}, {"conflict", false}, {"relaySerial", "7D101234"}, {"displaySerial", "7D201234"},
          {"humanSerial", "KVB3101234"}, {"step", outcome == "failed" ? "identity" : "complete"},
          {"text", outcome == "failed" ? "Could not acquire relay serial number" : "PROGRAMMING COMPLETE"}};
}

// The line's time zone in the page's tests: not this machine's, nor the browser's (both UTC here), and half an hour
// off any whole hour.
const QTimeZone LineZone("Asia/Kolkata");

// A line of one batch and two benches, as the serve command hands it to the page.
QJsonObject line(const QJsonArray& lastResults, bool reachable = true) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qint64 midnight = LineDay::of(now, LineZone).startMs;
  QJsonArray series;
  for (int i = 0; i < 144; ++i)
    series.append(i % 7);
  const auto bench = [&](const char* name, const char* state, QJsonValue claim) {
    return QJsonObject{{"name", name}, {"state", state}, {"lastSeenMs", now}, {"lastHour", 12}, {"today", 40},
                       {"perTenMinutes", series}, {"claim", claim},
                       {"lastResult", QJsonObject{{"record", 3}, {"result", "programmed"}, {"finishedMs", now}}}};
  };
  const QJsonObject batch{
      {"batch", Batch}, {"fileName", "units.csv"}, {"recordCount", 20}, {"registeredMs", midnight},
      {"records", QJsonObject{{"programmed", 7}, {"inProgress", 1}, {"failed", 2}, {"unknown", 1}, {"partlyWritten", 2}, {"free", 7}}},
      {"yield", QJsonObject{{"records", 10}, {"firstPass", 6}, {"programmed", 8}, {"firstPassRatio", 0.6}, {"finalRatio", 0.8}}},
      {"rework", QJsonObject{{"runs", 1}, {"programmed", 1}}},
      {"benches", QJsonArray{bench("bench-1", "programming", QJsonObject{{"record", 4}, {"sinceMs", now}}),
                             bench("bench-2", "unreachable", QJsonValue())}},
      {"failuresByStep", QJsonArray{QJsonObject{{"step", "identity"}, {"count", 2}}}},
      {"failuresByText", QJsonArray{QJsonObject{{"text", "Could not acquire relay serial number"}, {"count", 2}}}},
      {"lastResults", lastResults}};
  const auto slot = [&](const char* port, const char* state, int record, const char* step, const char* text, qint64 forMs) {
    return QJsonObject{{"port", port}, {"state", state}, {"batch", Batch}, {"fileName", "units.csv"}, {"record", record},
                       {"instance", record ? QStringLiteral("Rack A%1").arg(record) : QString()},
                       {"relaySerial", record ? "7D101234" : ""}, {"step", step}, {"text", text}, {"sinceMs", now - forMs}};
  };
  const QJsonArray stations{
      QJsonObject{{"bench", "bench-1"}, {"reachable", true}, {"lastSeenMs", now},
                  {"slots", QJsonArray{slot("/dev/ttyUSB0", "passed", 7, "", "KVB3100007_R501(1)", 12000),
                                       slot("/dev/ttyUSB1", "running", 8, "memory_writes", "", 125000),
                                       slot("/dev/ttyUSB2", "refused", 0, "", "Incorrect unit type (KVB36)", 3000)}}},
      QJsonObject{{"bench", "bench-2"}, {"reachable", false}, {"lastSeenMs", now - 125 * 60000},
                  {"slots", QJsonArray{slot("/dev/ttyACM0", "waiting", 0, "", "", 130 * 60000)}}}};
  QJsonObject store{{"heard", true}, {"reachable", reachable}};
  if (!reachable)
    store.insert("unreachableSinceMs", now);
  return {{"store", store},
          {"line", QJsonObject{{"nowMs", now}, {"dayStartMs", midnight}, {"bucketMs", 600000}, {"timeZone", "Asia/Kolkata"},
                               {"alarms", QJsonArray{QJsonObject{{"kind", "bench_unreachable"}, {"bench", "bench-2"},
                                                                 {"sinceMs", now - 125 * 60000}},
                                                     QJsonObject{{"kind", "record_unknown"}, {"bench", "bench-1"},
                                                                 {"sinceMs", now - 7 * 60000}, {"record", 4},
                                                                 {"batch", Batch}, {"fileName", Hostile}}}},
                               {"unreachableAfterMs", 30000}, {"stations", stations}, {"batches", QJsonArray{batch}}}}};
}

// A server with the line's figures and nothing else.
LineServer::Sources onlyTheLine(std::function<QByteArray()> line) {
  const auto none = [](const auto&) { return LineServer::OnDemand{LineServer::OnDemand::State::Missing, {}}; };
  const auto noResults = [](const auto&, const auto&, const auto&) {
    return LineServer::OnDemand{LineServer::OnDemand::State::Missing, {}};
  };
  return {std::move(line), none, noResults, none, none};
}

// `server` listening on a loopback port of its own, and `browser` started with the server's `path` open in it; false,
// and why, when either cannot.
bool openPage(LineServer& server, test::HeadlessBrowser& browser, const QString& path, QString* problem) {
  if (!server.listen(QHostAddress::LocalHost, 0, problem) || !browser.start(problem))
    return false;
  if (browser.open(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path))))
    return true;
  *problem = QStringLiteral("the browser did not open the page");
  return false;
}

// `strovane serve` on a free loopback port, for the store at `storeUrl`, with user folders of its own under `folder`;
// stopped when this goes.
class Serve {
 public:
  Serve(const QString& folder, const QString& storeUrl) {
    {
      QTcpServer probe;  // a free loopback port for the page
      if (probe.listen(QHostAddress::LocalHost, 0))
        port_ = probe.serverPort();
    }
    QProcessEnvironment environment = test::privateUserFolders(folder, QStringLiteral("line"));
    environment.insert(QStringLiteral("STROVANE_RECORD_STORE"), storeUrl);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral(STROVANE_CLI), {QStringLiteral("serve"), QStringLiteral("--listen"),
                                                 QStringLiteral("127.0.0.1:%1").arg(port_)});
    started_ = port_ != 0 && process_.waitForStarted(10000);
  }
  ~Serve() {
    process_.terminate();
    process_.waitForFinished(10000);
  }
  bool started() const { return started_; }
  quint16 port() const { return port_; }
  QUrl url(const QString& path = QStringLiteral("/")) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
  }

  // The page open in `browser`, once the server answers (it may still be starting): within 20 s.
  bool openIn(test::HeadlessBrowser& browser) const {
    QTimer tick;
    tick.start(100);
    return test::waitUntil(&tick, &QTimer::timeout, [&] {
      return browser.open(url()) &&
             browser.evaluate(QStringLiteral("!!document.getElementById('batches')")).value_or(false).toBool();
    }, 20s);
  }

 private:
  QProcess process_;
  quint16 port_ = 0;
  bool started_ = false;
};

}  // namespace

class TestLinePage : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The page in a real browser: the figures it shows are the server's, a record's hostile name shows as text, a new
  // result shows by itself, and a store gone away is said on the page.
  void thePage_inABrowser() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QJsonArray results{result(3, Hostile, "bench-1", now - 60000, "programmed"),
                       result(2, "Rack A2", "bench-2", now - 120000, "failed")};
    QByteArray snapshot = QJsonDocument(line(results)).toJson(QJsonDocument::Compact);
    LineServer::Sources sources = onlyTheLine([&] { return snapshot; });
    int filteredAsks = 0;
    // The server narrows the batch's results: here, those of the snapshot.
    sources.results = [&](const QString&, const QString& bench, const QString& outcome) {
      ++filteredAsks;
      QJsonArray narrowed;
      for (const QJsonValue& r : results)
        if ((bench.isEmpty() || r["bench"] == bench) && (outcome.isEmpty() || r["result"] == outcome))
          narrowed.append(r);
      return LineServer::OnDemand{LineServer::OnDemand::State::Ready,
                                  QJsonDocument(QJsonObject{{"results", narrowed}}).toJson(QJsonDocument::Compact)};
    };
    LineServer server(sources);
    QString problem;
    test::HeadlessBrowser browser;
    QVERIFY2(openPage(server, browser, QStringLiteral("/"), &problem), qPrintable(problem));

    QVERIFY(browser.waitFor(QStringLiteral("document.querySelector('[data-count=programmed]')?.textContent === '7'"), 10s));
    const auto shown = [&](const QString& expression) { return browser.evaluate(expression).value_or(QJsonValue()); };
    QCOMPARE(shown("[...document.querySelectorAll('[data-count]')].map(e => e.dataset.count + '=' + e.textContent).join(' ')")
                 .toString(),
             QStringLiteral("programmed=7 inProgress=1 failed=2 unknown=1 partlyWritten=2 free=7"));
    QCOMPARE(shown("document.querySelector('[data-yield=firstPass]').textContent").toString(), QStringLiteral("60.0 %"));
    QCOMPARE(shown("document.querySelector('[data-yield=final]').textContent").toString(), QStringLiteral("80.0 %"));
    QCOMPARE(shown("document.querySelector('tr[data-bench=\"bench-1\"] td:nth-child(2)').textContent").toString()
                 .left(26),
             QStringLiteral("programming record 4 since"));
    QVERIFY(shown("document.querySelector('tr[data-bench=\"bench-2\"] td:nth-child(2)').textContent").toString()
                .startsWith(QStringLiteral("unreachable")));
    QVERIFY(shown("!!Chart.getChart(document.querySelector('canvas'))").toBool());
    // The picture of the page, when asked for (as the README's is taken).
    if (const QString picture = qEnvironmentVariable("STROVANE_LINE_PAGE_PICTURE"); !picture.isEmpty()) {
      QFile file(picture);
      QVERIFY(file.open(QIODevice::WriteOnly) && file.write(browser.screenshot()) > 0);
    }

    // The alarms at the top, each with its bench and how long it has stood; a file's hostile name as text.
    QCOMPARE(shown("[...document.querySelectorAll('#alarms li')].map(l => l.textContent).join('|')").toString(),
             QStringLiteral("bench-2 unreachable for 2 h 05 min|Record 4 of %1 unknown: bench-1 began writing it 7 min "
                            "ago and no result came").arg(Hostile));

    // Each bench's station: a tile for each slot, with what it shows, its record or why, and for how long; a bench
    // gone quiet is said so above its slots as it left them.
    QCOMPARE(shown("[...document.querySelectorAll('#stations li')].map(l => [l.dataset.port, ...[...l.children].map(c => "
                   "c.textContent).slice(1)].join(' / ')).join('|')").toString(),
             QStringLiteral("/dev/ttyUSB0 / PASS / record 7 (Rack A7) · KVB3100007_R501(1) / for 12 s · units.csv|"
                            "/dev/ttyUSB1 / Programming / record 8 (Rack A8) · Memory writes / for 2 min · units.csv|"
                            "/dev/ttyUSB2 / Refused / Incorrect unit type (KVB36) / for 3 s · units.csv|"
                            "/dev/ttyACM0 / Waiting /  / for 2 h 10 min · units.csv"));
    QVERIFY(shown("document.querySelector('[data-station=\"bench-2\"] h3').textContent").toString()
                .startsWith(QStringLiteral("bench-2: unreachable, last seen ")));
    QCOMPARE(shown("getComputedStyle(document.querySelector('[data-port=\"/dev/ttyUSB0\"] b')).color").toString(),
             QStringLiteral("rgb(46, 125, 50)"));

    // Every time in the line's zone, which the page names.
    QCOMPARE(shown("document.getElementById('zone').textContent").toString(), QStringLiteral("Times in Asia/Kolkata (GMT+5:30)"));
    const QString asOf = shown("document.getElementById('clock').textContent").toString();
    const QDateTime inZone = QDateTime::fromMSecsSinceEpoch(now, LineZone);
    QVERIFY2(asOf.startsWith(QStringLiteral("as of ") + inZone.toString(QStringLiteral("HH:mm"))) ||
                 asOf.startsWith(QStringLiteral("as of ") + inZone.addSecs(60).toString(QStringLiteral("HH:mm"))),
             qPrintable(asOf));

    // The hostile name is text: no image was made of it, and its script never ran.
    QCOMPARE(shown("document.querySelector('tr[data-record=\"3\"] td:nth-child(2)').textContent").toString(), Hostile);
    QCOMPARE(shown("document.querySelectorAll('img').length").toInt(-1), 0);
    QCOMPARE(shown("typeof window.pwned").toString(), QStringLiteral("undefined"));

    // Filtered by bench, on the page.
    QVERIFY(browser.evaluate(QStringLiteral(
        "(() => { const s = document.querySelector('select[data-filter=bench]'); s.value = 'bench-2';"
        " s.dispatchEvent(new Event('change')); return true; })()")));
    QVERIFY(browser.waitFor(QStringLiteral("[...document.querySelectorAll('table.results tbody tr')].map(r => "
                                           "r.dataset.record).join() === '2'"), 10s));
    QVERIFY(filteredAsks > 0);

    // A list of choices the supervisor has open is not rebuilt under the mouse: a bench that comes meanwhile is
    // offered once the list closes.
    QVERIFY(shown("document.querySelector('select[data-filter=bench]').focus(), true").toBool());
    {
      QJsonObject page = line(results);
      QJsonObject figures = page["line"].toObject();
      QJsonArray list = figures["batches"].toArray();
      QJsonObject batch = list[0].toObject();
      QJsonArray benches = batch["benches"].toArray();
      QJsonObject third = benches[0].toObject();
      third["name"] = "bench-3";
      benches.append(third);
      batch["benches"] = benches;
      list[0] = batch;
      figures["batches"] = list;
      page["line"] = figures;
      snapshot = QJsonDocument(page).toJson(QJsonDocument::Compact);
    }
    const QString offered = QStringLiteral("[...document.querySelectorAll('select[data-filter=bench] option')].map(o => o.value).join()");
    QVERIFY(browser.waitFor(QStringLiteral("!!document.querySelector('tr[data-bench=\"bench-3\"]')"), 10s));
    QCOMPARE(shown(offered).toString(), QStringLiteral(",bench-1,bench-2"));
    QCOMPARE(shown("document.querySelector('select[data-filter=bench]').value").toString(), QStringLiteral("bench-2"));
    QVERIFY(shown("document.querySelector('select[data-filter=bench]').blur(), true").toBool());
    QVERIFY(browser.waitFor(offered + QStringLiteral(" === ',bench-1,bench-2,bench-3'"), 10s));
    QCOMPARE(shown("document.querySelector('select[data-filter=bench]').value").toString(), QStringLiteral("bench-2"));

    // A new result reaches the page by itself, without a reload. The page asks every second; how soon it shows is
    // printed, not bounded here, where a loaded machine would make a time bound fail now and then.
    results.prepend(result(5, QStringLiteral("Rack A5"), "bench-2", now, "programmed"));
    snapshot = QJsonDocument(line(results)).toJson(QJsonDocument::Compact);
    QElapsedTimer since;
    since.start();
    QVERIFY(browser.waitFor(QStringLiteral("!!document.querySelector('tr[data-record=\"5\"]')"), 10s));
    qInfo() << "new result shown after" << since.elapsed() << "ms";

    // The store gone away: said, with the figures kept; back: said no more.
    snapshot = QJsonDocument(line(results, false)).toJson(QJsonDocument::Compact);
    QVERIFY(browser.waitFor(QStringLiteral("document.getElementById('store').textContent.startsWith('Record store "
                                           "unreachable since') && !document.getElementById('store').hidden"), 10s));
    QCOMPARE(shown("document.querySelector('[data-count=programmed]').textContent").toString(), QStringLiteral("7"));
    snapshot = QJsonDocument(line(results)).toJson(QJsonDocument::Compact);
    QVERIFY(browser.waitFor(QStringLiteral("document.getElementById('store').hidden"), 10s));
  }

  // One hostile text in each field of the store that reaches the page: each is shown as text, nothing of it runs or
  // becomes markup, and in both CSV exports (the page's and `strovane records export`'s) each one that a spreadsheet
  // would take for a formula is written behind a quote.
  void hostileText_inEveryField() {
    struct Field {
      const char* name;
      QString text;
      bool inExport;  // the traceability table holds it
    };
    const QList<Field> fields{
        {"file name", QStringLiteral("=HYPERLINK(\"http://evil.example\",\"units\")<img src=x onerror=\"window.pwned=1\">.csv"), false},
        {"bench name", QStringLiteral("+cmd|' /C calc'!A0<script>window.pwned=1</script>"), true},
        {"Instance", QStringLiteral("@SUM(1+1)<b onmouseover=\"window.pwned=1\">Rack</b>"), true},
        {"failure text", QStringLiteral("-2+3 <img src=x onerror=\"window.pwned=1\"> failed"), false},
        {"step", QStringLiteral("=step<svg onload=\"window.pwned=1\">"), false},
        {"relay serial", QStringLiteral("=1+1<i>7D1</i>"), true},
        {"display serial", QStringLiteral("-7D2\"<u>x</u>"), true},
        {"human serial", QStringLiteral("@KVB31<br>"), true},
        {"resolve reason", QStringLiteral("=cmd|'/C calc'!A0 <img src=x onerror=\"window.pwned=1\"> wiped"), true},
        {"slot port", QStringLiteral("/dev/<img src=x onerror=\"window.pwned=1\">ttyUSB0"), false},
        {"slot text", QStringLiteral("Incorrect <svg onload=\"window.pwned=1\"> type"), false},
    };
    const auto text = [&](const char* name) {
      for (const Field& f : fields)
        if (qstrcmp(f.name, name) == 0)
          return f.text;
      return QString();
    };
    const auto sqlText = [](QString value) { return QLatin1Char('\'') + value.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''); };

    test::PrivatePostgres postgres;
    QVERIFY2(postgres.start(), qPrintable(postgres.problem()));
    QTemporaryDir folder;
    const QString records = test::writeRecords(folder.path(), 3);
    QFile file(records);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString batch = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    {
      StoreDatabase tables(postgres.location(), {QStringLiteral("bench-0"), std::chrono::minutes(1)});
      QVERIFY(!tables.open());
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString bench = sqlText(text("bench name"));
    for (const QString& statement : QStringList{
             QStringLiteral("INSERT INTO batches (sha256, file_name, record_count, registered_ms, registered_by) VALUES "
                            "('%1', %2, 3, %3, 'bench-0')").arg(batch, sqlText(text("file name"))).arg(now - 3600000),
             QStringLiteral("INSERT INTO benches (name, last_seen_ms) VALUES (%1, %2)").arg(bench).arg(now),
             QStringLiteral("INSERT INTO records (batch, number, instance, status, programmed_by, programmed_ms, relay_serial, "
                            "display_serial, human_serial, change) VALUES ('%1', 1, %2, 'programmed', %3, %4, %5, %6, %7, 1)")
                 .arg(batch, sqlText(text("Instance")), bench)
                 .arg(now - 60000)
                 .arg(sqlText(text("relay serial")), sqlText(text("display serial")), sqlText(text("human serial"))),
             QStringLiteral("INSERT INTO records (batch, number, instance, last_failure, change) VALUES ('%1', 2, 'Rack 2', "
                            "%2, 2)").arg(batch, sqlText(text("failure text"))),
             QStringLiteral("INSERT INTO records (batch, number, instance, change) VALUES ('%1', 3, 'Rack 3', 3)").arg(batch),
             QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                            "relay_serial, display_serial, human_serial, text, step) VALUES ('t1', '%1', 1, %2, "
                            "'programmed', 0, %3, %3, %4, %5, %6, 'PROGRAMMING COMPLETE', 'complete')")
                 .arg(batch, bench)
                 .arg(now - 60000)
                 .arg(sqlText(text("relay serial")), sqlText(text("display serial")), sqlText(text("human serial"))),
             QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                            "text, step) VALUES ('t2', '%1', 2, %2, 'failed', 0, %3, %3, %4, %5)")
                 .arg(batch, bench)
                 .arg(now - 50000)
                 .arg(sqlText(text("failure text")), sqlText(text("step"))),
             QStringLiteral("INSERT INTO results (token, batch, number, bench, result, rework, finished_ms, stored_ms, "
                            "text) VALUES ('t3', '%1', 3, %2, 'resolved free', 0, %3, %3, %4)")
                 .arg(batch, bench)
                 .arg(now - 40000)
                 .arg(sqlText(text("resolve reason"))),
             QStringLiteral("INSERT INTO station_slots (bench, port, position, state, batch, record, instance, text, since_ms) "
                            "VALUES (%1, %2, 0, 'refused', '%3', 1, %4, %5, %6)")
                 .arg(bench, sqlText(text("slot port")), batch, sqlText(text("Instance")), sqlText(text("slot text")))
                 .arg(now - 5000)})
      test::executeSql(postgres.location(), statement);

    Serve serve(folder.filePath(QStringLiteral("serve")), postgres.url());
    QVERIFY(serve.started());
    QString problem;
    test::HeadlessBrowser browser;
    QVERIFY2(browser.start(&problem), qPrintable(problem));
    QVERIFY(serve.openIn(browser));
    QVERIFY(browser.waitFor(QStringLiteral("document.querySelectorAll('table.results tbody tr').length === 3"), 20s));
    const auto json = [](const QString& value) {
      return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    };
    for (const Field& f : fields)
      QVERIFY2(browser.evaluate(QStringLiteral("[...document.querySelectorAll('body *')].some(e => e.childElementCount "
                                               "=== 0 && e.textContent.includes(%1))").arg(json(f.text)))
                   .value_or(false).toBool(),
               f.name);
    // None became markup: no element of theirs, no handler on any element.
    QCOMPARE(browser.evaluate(QStringLiteral("document.querySelectorAll('img, svg, i, u, br, script:not([src])').length + "
                                             "[...document.querySelectorAll('*')].filter(e => [...e.attributes].some(a => "
                                             "a.name.startsWith('on'))).length"))
                 .value_or(-1).toInt(-1),
             0);
    QCOMPARE(browser.evaluate(QStringLiteral("typeof window.pwned")).value_or(QJsonValue()).toString(), QStringLiteral("undefined"));

    // Both exports: each field the table holds, behind a quote where it begins as a formula.
    const auto neutralised = [&](const QString& csv) {
      QStringList wrong;
      for (const Field& f : fields) {
        if (!f.inExport)
          continue;
        const QString quoted = QStringLiteral("\"'") + QString(f.text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                               QLatin1Char('"');
        if (!csv.contains(quoted))
          wrong.append(QString::fromLatin1(f.name));
      }
      return wrong;
    };
    QVERIFY(browser.waitFor(QStringLiteral("fetch(document.querySelector('[data-export]').href).then(r => r.ok)"), 20s));
    const QString csv = browser.evaluate(QStringLiteral(
        "fetch(document.querySelector('[data-export]').href).then(r => r.text())")).value_or(QJsonValue()).toString();
    QCOMPARE(neutralised(csv), QStringList());
    test::Bench cli(QStringLiteral("bench-x"), QStringLiteral(STROVANE_CLI), folder.path(), postgres.url());
    const test::CliResult table = cli.run({QStringLiteral("records"), QStringLiteral("export"), records, QStringLiteral("--csv")});
    QVERIFY2(table.exitCode == 0, qPrintable(table.describe()));
    QCOMPARE(neutralised(table.out), QStringList());
  }

  // On a screen on the wall: large type, no controls, and a new page when the server's changes.
  void kiosk_onTheWall() {
    const auto page = [](const char* version) {
      QJsonObject data = line({result(3, QStringLiteral("Rack A3"), "bench-1", QDateTime::currentMSecsSinceEpoch(), "programmed")});
      data["version"] = version;
      return QJsonDocument(data).toJson(QJsonDocument::Compact);
    };
    QByteArray snapshot = page("2.7.0-aaaa");
    LineServer server(onlyTheLine([&] { return snapshot; }));
    QString problem;
    test::HeadlessBrowser browser;
    QVERIFY2(openPage(server, browser, QStringLiteral("/?kiosk=1"), &problem), qPrintable(problem));
    QVERIFY(browser.waitFor(QStringLiteral("document.querySelector('[data-count=programmed]')?.textContent === '7'"), 10s));
    const auto shown = [&](const QString& expression) { return browser.evaluate(expression).value_or(QJsonValue()); };
    QCOMPARE(shown("getComputedStyle(document.body).fontSize").toString(), QStringLiteral("26px"));
    QVERIFY(shown("!document.querySelector('nav') && [...document.querySelectorAll('select, [data-export]')]"
                  ".every(e => e.offsetParent === null)").toBool());
    QVERIFY(shown("window.beforeTheNewPage = true").toBool());
    snapshot = page("2.7.0-bbbb");
    QVERIFY(browser.waitFor(QStringLiteral("window.beforeTheNewPage === undefined && "
                                           "document.querySelector('[data-count=programmed]')?.textContent === '7'"), 10s));
    QCOMPARE(shown("getComputedStyle(document.body).fontSize").toString(), QStringLiteral("26px"));
  }

  // What the page says of its figures' age and of the server's list: sections follow the list, newest first, and go
  // when it no longer lists them, and with none it says how to start a batch; a server that takes the question and never answers is given up on, and the
  // figures are said to be old, at the top; they are fresh again once it answers; a server just started says it has
  // no figures yet.
  void oldFigures_andTheServersList() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QJsonArray results{result(3, QStringLiteral("Rack A3"), "bench-1", now - 60000, "programmed")};
    const auto twoBatches = [&] {
      QJsonObject page = line(results);
      QJsonObject figures = page["line"].toObject();
      QJsonArray list = figures["batches"].toArray();
      QJsonObject later = list.first().toObject();
      later["batch"] = LaterBatch;
      later["fileName"] = "later.csv";
      list.prepend(later);
      figures["batches"] = list;
      page["line"] = figures;
      return QJsonDocument(page).toJson(QJsonDocument::Compact);
    };
    QByteArray snapshot = twoBatches();
    const LineServer::Sources sources = onlyTheLine([&] { return snapshot; });
    auto server = std::make_unique<LineServer>(sources);
    QString problem;
    QVERIFY2(server->listen(QHostAddress::LocalHost, 0, &problem), qPrintable(problem));
    const quint16 port = server->port();
    test::HeadlessBrowser browser;
    QVERIFY2(browser.start(&problem), qPrintable(problem));
    QVERIFY(browser.open(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    const QString sections = QStringLiteral("[...document.querySelectorAll('section.batch')].map(s => s.dataset.batch).join()");
    QVERIFY(browser.waitFor(sections + QStringLiteral(" === '%1,%2'").arg(LaterBatch, Batch), 10s));
    snapshot = QJsonDocument(line(results)).toJson(QJsonDocument::Compact);
    QVERIFY(browser.waitFor(sections + QStringLiteral(" === '%1'").arg(Batch), 10s));
    QVERIFY(browser.evaluate(QStringLiteral("document.getElementById('stale').hidden")).value_or(false).toBool());

    // Taken down, and in its place one that takes every question and never answers.
    server.reset();
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, port));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
      while (QTcpSocket* socket = silent.nextPendingConnection())
        held.emplace_back(socket);
    });
    QVERIFY(browser.waitFor(QStringLiteral("!document.getElementById('stale').hidden && /^Figures from \\d\\d:\\d\\d:\\d\\d: "
                                           "the line page's server is not answering\\.$/.test(document.getElementById('stale')"
                                           ".textContent)"),
                            20s));
    QCOMPARE(browser.evaluate(sections).value_or(QJsonValue()).toString(), Batch);  // the figures kept

    // Back, with figures read since: fresh again.
    silent.close();
    held.clear();
    server = std::make_unique<LineServer>(sources);
    QVERIFY2(server->listen(QHostAddress::LocalHost, port, &problem), qPrintable(problem));
    snapshot = QJsonDocument(line(results)).toJson(QJsonDocument::Compact);
    QVERIFY(browser.waitFor(QStringLiteral("document.getElementById('stale').hidden"), 20s));

    // A store without a batch: said, with how to start one.
    QJsonObject empty = line(results);
    QJsonObject emptyLine = empty["line"].toObject();
    emptyLine["batches"] = QJsonArray();
    empty["line"] = emptyLine;
    snapshot = QJsonDocument(empty).toJson(QJsonDocument::Compact);
    QVERIFY(browser.waitFor(QStringLiteral("document.getElementById('no-batch')?.textContent.startsWith('No batch yet') && ") +
                                sections + QStringLiteral(" === ''"),
                            10s));

    // Started again, before its first read of the store: no figures yet, not a store said to be reachable.
    snapshot = QByteArrayLiteral(R"({"store":{"heard":false,"reachable":false},"line":null})");
    QVERIFY(browser.waitFor(QStringLiteral("document.getElementById('store').textContent.startsWith('No figures yet')"), 10s));
  }

  // The whole line: a private PostgreSQL server, a bench programming simulated units through the command line, and
  // `strovane serve` in a process of its own, logged in with a role that may only read (made as the README says),
  // read in the browser. The page's numbers are the store's; a result and a
  // record's hostile name reach the page by themselves; the server stopping and starting again is said and survived.
  void theLine_fromTheStore() {
    test::PrivatePostgres postgres;
    QVERIFY2(postgres.start(), qPrintable(postgres.problem()));
    QTemporaryDir folder;
    const QString records = test::writeRecords(folder.path(), 3);
    test::Bench bench(QStringLiteral("bench-1"), QStringLiteral(STROVANE_CLI), folder.path(), postgres.url());
    const test::CliResult first = bench.run(bench.program(records, 1));
    QVERIFY2(first.ended && first.exitCode == 0, qPrintable(first.describe()));

    for (const QString& statement : ReadOnlyRole)
      test::executeSql(postgres.location(),
                       QString(statement)
                           .replace(QStringLiteral("DATABASE line1"), QStringLiteral("DATABASE ") + test::PrivatePostgres::Database)
                           .replace(QStringLiteral("ROLE bench"), QStringLiteral("ROLE ") + test::PrivatePostgres::Role)
                           .replace(QStringLiteral("…"), test::PrivatePostgres::password()));
    QVERIFY(postgres.allowClientRole(QStringLiteral("line")));
    Serve serve(folder.filePath(QStringLiteral("serve")), postgres.url(test::PrivatePostgres::Database, QStringLiteral("line")));
    QVERIFY(serve.started());
    const quint16 port = serve.port();
    QString problem;
    test::HeadlessBrowser browser;
    QVERIFY2(browser.start(&problem), qPrintable(problem));
    QVERIFY(serve.openIn(browser));
    const auto counts = [&] {
      return browser.evaluate(QStringLiteral(
          "[...document.querySelectorAll('[data-count]')].map(e => e.dataset.count + '=' + e.textContent).join(' ')"))
          .value_or(QJsonValue()).toString();
    };
    QVERIFY(browser.waitFor(QStringLiteral("document.querySelector('[data-count=programmed]')?.textContent === '1'"), 20s));
    QCOMPARE(counts(), QStringLiteral("programmed=1 inProgress=0 failed=0 unknown=0 partlyWritten=0 free=2"));
    // The same figures as the store's own report of the batch, read here on a connection of the test's.
    StoreDatabase store(postgres.location(), {QStringLiteral("test"), std::chrono::minutes(1)});
    QVERIFY(!store.open());
    QString readProblem;
    const std::optional<LineReport> report =
        store.lineReport(LineDay::of(QDateTime::currentMSecsSinceEpoch(), QTimeZone::systemTimeZone()), &readProblem);
    QVERIFY2(report && report->batches.size() == 1, qPrintable(readProblem));
    const RecordCounts& stored = report->batches.first().records;
    QCOMPARE(counts(), QStringLiteral("programmed=%1 inProgress=%2 failed=%3 unknown=%4 partlyWritten=%5 free=%6")
                           .arg(stored.programmed)
                           .arg(stored.inProgress)
                           .arg(stored.failed)
                           .arg(stored.unknown)
                           .arg(stored.partlyWritten)
                           .arg(stored.free));
    QCOMPARE(browser.evaluate(QStringLiteral("document.querySelector('[data-yield=final]').textContent"))
                 .value_or(QJsonValue()).toString(),
             QStringLiteral("%1 %").arg(*report->batches.first().yield.finalRatio() * 100, 0, 'f', 1));
    store.close();

    // A second unit: its result reaches the page by itself.
    const test::CliResult second = bench.run(bench.program(records, 2));
    QVERIFY2(second.ended && second.exitCode == 0, qPrintable(second.describe()));
    QElapsedTimer since;
    since.start();
    QVERIFY(browser.waitFor(QStringLiteral("!!document.querySelector('tr[data-record=\"2\"]')"), 20s));
    qInfo() << "the second result shown" << since.elapsed() << "ms after its bench ended";
    QCOMPARE(counts(), QStringLiteral("programmed=2 inProgress=0 failed=0 unknown=0 partlyWritten=0 free=1"));
    QVERIFY(browser.evaluate(QStringLiteral("document.querySelector('tr[data-bench=\"bench-1\"] td[data-figure=today]').textContent"))
                .value_or(QJsonValue()).toString() == QStringLiteral("2"));

    // A hostile name in the store is text on the page.
    test::executeSql(postgres.location(), QStringLiteral("UPDATE records SET instance = '%1' WHERE number = 1").arg(Hostile));
    QVERIFY(browser.waitFor(QStringLiteral("document.querySelector('tr[data-record=\"1\"] td:nth-child(2)')?.textContent === ")
                                + QString::fromUtf8(QJsonDocument(QJsonArray{Hostile}).toJson(QJsonDocument::Compact)).mid(1).chopped(1),
                            20s));
    QCOMPARE(browser.evaluate(QStringLiteral("document.querySelectorAll('img').length")).value_or(-1).toInt(-1), 0);
    QCOMPARE(browser.evaluate(QStringLiteral("typeof window.pwned")).value_or(QJsonValue()).toString(),
             QStringLiteral("undefined"));

    // The server goes away: said on the page, the figures kept; it comes back: the page recovers by itself.
    bool down = postgres.stop();
    const auto startAgain = qScopeGuard([&] {
      if (down)
        postgres.restart();
    });
    QVERIFY2(down, qPrintable(postgres.problem()));
    QVERIFY(browser.waitFor(QStringLiteral("!document.getElementById('store').hidden && document.getElementById('store')"
                                           ".textContent.startsWith('Record store unreachable since')"), 30s));
    QCOMPARE(counts(), QStringLiteral("programmed=2 inProgress=0 failed=0 unknown=0 partlyWritten=0 free=1"));
    down = !postgres.restart();
    QVERIFY2(!down, qPrintable(postgres.problem()));
    QVERIFY(browser.waitFor(QStringLiteral("document.getElementById('store').hidden"), 30s));
    const test::CliResult third = bench.run(bench.program(records, 3));
    QVERIFY2(third.ended && third.exitCode == 0, qPrintable(third.describe()));
    QVERIFY(browser.waitFor(QStringLiteral("document.querySelector('[data-count=programmed]')?.textContent === '3'"), 20s));

    // The batch's target, set on a bench, against the last hour's units: three in the last hour, none left.
    const test::CliResult target = bench.run({QStringLiteral("records"), QStringLiteral("target"), records,
                                              QStringLiteral("--per-hour"), QStringLiteral("120")});
    QVERIFY2(target.ended && target.exitCode == 0, qPrintable(target.describe()));
    QVERIFY(browser.waitFor(QStringLiteral("document.querySelector('[data-target]')?.textContent.startsWith('Target 120 "
                                           "units an hour; the last hour: 3')"), 20s));

    // The page's export link: the batch's table, a line for each record's result.
    QVERIFY(browser.waitFor(QStringLiteral(
        "fetch(document.querySelector('[data-export]').href).then(r => r.ok ? r.text() : '')"
        ".then(t => t.startsWith('Record,Instance,') && t.split('\\r\\n').filter(l => l.endsWith(',programmed,')).length === 3)"),
        30s));

    // The list of every batch, read on demand, links to the batch's own view, read on demand too; an id the store
    // does not have is said so.
    const QString batch = browser.evaluate(QStringLiteral("document.querySelector('section.batch').dataset.batch"))
                              .value_or(QJsonValue()).toString();
    QCOMPARE(batch.size(), 64);
    QVERIFY(browser.open(QUrl(QStringLiteral("http://127.0.0.1:%1/batches").arg(port))));
    QVERIFY(browser.waitFor(QStringLiteral("document.querySelector('tr[data-batch=\"%1\"] td[data-count=programmed]')"
                                           "?.textContent === '3'").arg(batch), 20s));
    QVERIFY(browser.evaluate(QStringLiteral("document.querySelector('tr[data-batch=\"%1\"] a').click(), true").arg(batch)));
    QVERIFY(browser.waitFor(QStringLiteral("location.search === '?batch=%1' && document.querySelector('section.batch "
                                           "[data-count=programmed]')?.textContent === '3'").arg(batch), 20s));
    QVERIFY(browser.waitFor(QStringLiteral(
        "fetch(document.querySelector('[data-export]').href).then(r => r.ok ? r.text() : '')"
        ".then(t => t.split('\\r\\n').filter(l => l.endsWith(',programmed,')).length === 3)"),
        30s));
    QVERIFY(browser.open(QUrl(QStringLiteral("http://127.0.0.1:%1/?batch=%2").arg(port).arg(QString(64, QLatin1Char('f'))))));
    QVERIFY(browser.waitFor(QStringLiteral("document.getElementById('message')?.textContent === 'The record store has no "
                                           "batch with that id.' && !document.querySelector('section.batch')"), 20s));
  }
};

QTEST_MAIN(TestLinePage)
#include "test_line_page.moc"
