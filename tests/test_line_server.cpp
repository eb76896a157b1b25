#include "store/trace_export.h"
#include "web/bounded_tcp_server.h"
#include "web/kept_answers.h"
#include "web/line_server.h"
#include "wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using namespace strovane;
using namespace std::chrono_literals;

namespace {

// Batches by their ids: one with its figures and its export, one whose export is larger than what the kernel buffers
// on a loopback connection, one being read, one while the server reads too many others, one the store does not have.
QString batchId(char digit) { return QString(64, QLatin1Char(digit)); }
const QString Known = batchId('a');
const QString Big = batchId('b');
const QString BeingRead = batchId('c');
const QString TooMany = batchId('d');
const QString Missing = batchId('e');

LineServer::OnDemand onDemand(const QString& batch, const QByteArray& ready) {
  using State = LineServer::OnDemand::State;
  if (batch == Known)
    return {State::Ready, ready};
  if (batch == BeingRead)
    return {State::Reading, {}};
  if (batch == TooMany)
    return {State::Busy, {}};
  return {State::Missing, {}};
}

// The line page's server on a loopback port of its own, its data fixed.
struct Server {
  static inline const QByteArray BigExport = QByteArray(32 * 1024 * 1024, 'x');
  LineServer server;
  QNetworkAccessManager network;
  quint16 port = 0;

  explicit Server(ConnectionBounds bounds = {}, const QHostAddress& listen = QHostAddress::LocalHost,
                  QStringList hostNames = {})
      : server({[] { return QByteArrayLiteral(R"({"store":{"reachable":true},"line":null})"); },
                [](const QString& batch) { return onDemand(batch, QByteArrayLiteral(R"({"line":{"batches":[1]}})")); },
                [](const QString& batch, const QString& bench, const QString& result) {
                  return onDemand(batch, "{\"bench\":\"" + bench.toUtf8() + "\",\"result\":\"" + result.toUtf8() + "\"}");
                },
                [](int page) {
                  return LineServer::OnDemand{LineServer::OnDemand::State::Ready,
                                              QByteArrayLiteral(R"({"page":)") + QByteArray::number(page) + "}"};
                },
                [](const QString& batch) {
                  return batch == Big ? LineServer::OnDemand{LineServer::OnDemand::State::Ready, BigExport}
                                      : onDemand(batch, QByteArrayLiteral("Record,Instance\r\n"));
                }},
               std::move(hostNames), bounds) {
    QString error;
    if (!server.listen(listen, 0, &error))
      qFatal("cannot listen: %s", qPrintable(error));
    port = server.port();
  }
  QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)); }
  struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray header(const QByteArray& name) const {
      for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
          return value;
      return {};
    }
  };
  Answer ask(const QByteArray& method, const QString& path) {
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(QNetworkRequest(url(path)), method));
    test::waitUntil(reply.get(), &QNetworkReply::finished, [&] { return reply->isFinished(); }, 5s);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Content-Type"), reply->rawHeaderPairs()};
  }
  int open() const { return server.connections().openConnections(); }
};

// A client that connects from `from` (any loopback address) and sends what it is given, then waits.
std::unique_ptr<QTcpSocket> connectTo(quint16 port, const QHostAddress& from = QHostAddress::LocalHost) {
  auto socket = std::make_unique<QTcpSocket>();
  socket->bind(from);
  socket->connectToHost(QHostAddress::LocalHost, port);
  test::waitUntil(socket.get(), &QTcpSocket::stateChanged,
                  [&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5s);
  return socket;
}

bool closedByServer(QTcpSocket& socket) {
  return test::waitUntil(&socket, &QTcpSocket::stateChanged,
                         [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5s);
}

// The status line's code of the first answer on `socket`; 0 when none came within 5 s.
int statusOf(QTcpSocket& socket) {
  test::waitUntil(&socket, &QTcpSocket::readyRead, [&] { return socket.canReadLine(); }, 5s);
  const QList<QByteArray> words = socket.readLine().split(' ');
  return words.size() >= 2 ? words[1].toInt() : 0;
}

QHostAddress loopback(int k) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(k)); }

}  // namespace

class TestLineServer : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // What the page and its data are, by path; nothing but GET is answered; a batch is named by its id and nothing
  // else. Every answer says what it is, is never cached, runs no script but the page's own and is framed nowhere.
  void requests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("bodyHas");
    const QByteArray text = "text/plain; charset=utf-8";
    const QByteArray json = "application/json";
    const auto get = [](const char* name, const QString& path, int status, const QByteArray& type, const QByteArray& has) {
      QTest::newRow(name) << QByteArray("GET") << path << status << type << has;
    };
    get("the page", "/", 200, "text/html; charset=utf-8", "<script src=\"line.js\"");
    get("the list of every batch: the same page", "/batches", 200, "text/html; charset=utf-8", "<script src=\"line.js\"");
    get("its script", "/line.js", 200, "text/javascript; charset=utf-8", "textContent");
    get("the chart library, built in", "/chart.js", 200, "text/javascript; charset=utf-8", "Chart");
    get("the data", "/api/line", 200, json, R"("reachable":true)");
    get("a batch's figures", "/api/batch?id=" + Known, 200, json, R"({"line":{"batches":[1]}})");
    get("a batch being read", "/api/batch?id=" + BeingRead, 202, json, R"({"reading":true})");
    get("a batch while too many are read", "/api/batch?id=" + TooMany, 503, text, "try again");
    get("a batch the store does not have", "/api/batch?id=" + Missing, 404, text, "no batch with that id");
    get("a page of the list", "/api/batches?page=3", 200, json, R"({"page":3})");
    get("results narrowed", "/api/results?batch=" + Known + "&bench=bench%202&result=failed", 200, json,
        R"({"bench":"bench 2","result":"failed"})");
    get("results of a resolution", "/api/results?batch=" + Known + "&result=resolved%20free", 200, json,
        R"({"bench":"","result":"resolved free"})");
    get("results narrowed to no result the store writes", "/api/results?batch=" + Known + "&result=passed", 400, text,
        "not a bench and a result");
    get("results narrowed to a name too long", "/api/results?batch=" + Known + "&bench=" + QString(201, QLatin1Char('b')),
        400, text, "not a bench and a result");
    get("results of no id", "/api/results?batch=x&bench=bench-1", 400, text, "not a batch's id");
    get("the list's first page", "/api/batches", 200, json, R"({"page":0})");
    get("a batch's export", "/export.csv?batch=" + Known, 200, "text/csv; charset=utf-8", "Record,Instance");
    get("an export being made", "/export.csv?batch=" + BeingRead, 503, text, "being made");
    get("an export of no such batch", "/export.csv?batch=" + Missing, 404, text, "no batch with that id");
    get("nothing there", "/etc/passwd", 404, text, "Not found");
    // Anything but an id is refused before it reaches the store, the cache or a header.
    const QString tooShort = Known.left(63);
    get("an id too short", "/api/batch?id=" + tooShort, 400, text, "not a batch's id");
    get("an id too long", "/export.csv?batch=" + Known + "a", 400, text, "not a batch's id");
    get("an id in capitals", "/api/batch?id=" + Known.toUpper(), 400, text, "not a batch's id");
    get("an id and a header", "/export.csv?batch=" + tooShort + "%0D%0ASet-Cookie:x", 400, text, "not a batch's id");
    get("an id and a quote", "/export.csv?batch=" + tooShort + "%22", 400, text, "not a batch's id");
    get("an id and SQL", "/api/batch?id=" + tooShort + "'", 400, text, "not a batch's id");
    get("a path for an id", "/api/batch?id=..%2F..%2F" + tooShort.left(58), 400, text, "not a batch's id");
    get("no id", "/export.csv", 400, text, "not a batch's id");
    get("a page that is no number", "/api/batches?page=2x", 400, text, "not a page");
    get("a page before the first", "/api/batches?page=-1", 400, text, "not a page");
    get("a page past any reach", "/api/batches?page=99999999999", 400, text, "not a page");
    QTest::newRow("a write") << QByteArray("POST") << "/api/line" << 405 << text << QByteArray("read-only");
    QTest::newRow("a delete") << QByteArray("DELETE") << "/" << 405 << text << QByteArray("read-only");
    QTest::newRow("a put elsewhere") << QByteArray("PUT") << "/nothing" << 405 << text << QByteArray("read-only");
  }
  void requests() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bodyHas);
    Server s;
    const Server::Answer answer = s.ask(method, path);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.contentType, contentType);
    QVERIFY2(answer.body.contains(bodyHas), answer.body.left(200).constData());
    QCOMPARE(answer.header("Cache-Control"), QByteArray("no-store"));
    QCOMPARE(answer.header("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(answer.header("Content-Security-Policy"),
             QByteArray("default-src 'self'; object-src 'none'; frame-ancestors 'none'"));
    QCOMPARE(answer.header("Allow"), status == 405 ? QByteArray("GET") : QByteArray());
    QCOMPARE(answer.header("Retry-After"), status == 503 ? QByteArray("2") : QByteArray());
    QCOMPARE(answer.header("Content-Disposition"), contentType.startsWith("text/csv")
                                                       ? QByteArray("attachment; filename=\"trace-aaaaaaaaaaaa.csv\"")
                                                       : QByteArray());
    QVERIFY(answer.header("Set-Cookie").isEmpty());
  }

  // Only a request that names this server in its Host is answered: a hostile page's own name that resolves to the
  // line PC (DNS rebinding) reads nothing.
  void hostNames_data() {
    QTest::addColumn<bool>("everyNetwork");  // listening on 0.0.0.0 rather than 127.0.0.1
    QTest::addColumn<QByteArray>("hostLines");  // PORT stands for the server's port
    QTest::addColumn<int>("status");
    QTest::newRow("its address") << false << QByteArray("Host: 127.0.0.1:PORT\r\n") << 200;
    QTest::newRow("localhost, in any case") << false << QByteArray("Host: LocalHost:PORT\r\n") << 200;
    QTest::newRow("a name given") << false << QByteArray("Host: line-pc\r\n") << 200;
    QTest::newRow("a name given, with the root's dot") << false << QByteArray("Host: LINE-PC.:8080\r\n") << 200;
    QTest::newRow("a hostile name") << false << QByteArray("Host: attacker.example:PORT\r\n") << 421;
    QTest::newRow("a name that begins as a given one") << false << QByteArray("Host: line-pc.attacker.example\r\n")
                                                       << 421;
    QTest::newRow("another address") << false << QByteArray("Host: 127.0.0.2:PORT\r\n") << 421;
    QTest::newRow("an empty Host") << false << QByteArray("Host: \r\n") << 421;
    QTest::newRow("two Hosts") << false << QByteArray("Host: localhost\r\nHost: attacker.example\r\n") << 421;
    QTest::newRow("every network: the address it came in on") << true << QByteArray("Host: 127.0.0.1:PORT\r\n") << 200;
    QTest::newRow("every network: another address") << true << QByteArray("Host: 10.1.2.3:PORT\r\n") << 421;
    QTest::newRow("every network: a hostile name") << true << QByteArray("Host: attacker.example\r\n") << 421;
  }
  void hostNames() {
    QFETCH(bool, everyNetwork);
    QFETCH(QByteArray, hostLines);
    QFETCH(int, status);
    Server s({}, everyNetwork ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(QHostAddress::LocalHost),
             {QStringLiteral("Line-PC")});
    for (const QString& path : {QStringLiteral("/api/line"), "/export.csv?batch=" + Known}) {
      auto client = connectTo(s.port);
      client->write("GET " + path.toLatin1() + " HTTP/1.1\r\n" +
                    QByteArray(hostLines).replace("PORT", QByteArray::number(s.port)) + "\r\n");
      QCOMPARE(statusOf(*client), status);
      test::waitUntil(client.get(), &QTcpSocket::readyRead, [] { return false; }, 200ms);
      const QByteArray rest = client->readAll();
      QCOMPARE(rest.contains("reachable") || rest.contains("Record,Instance"), status == 200);
    }
  }

  // A request that never ends is cut off once it passes the bound, and the server goes on answering others.
  void oversizeRequest_isClosed() {
    Server s;
    auto client = connectTo(s.port);
    client->write("GET / HTTP/1.1\r\nHost: localhost\r\nX-Filler: ");
    const QByteArray filler(4096, 'a');
    for (qint64 sent = 0; sent <= ConnectionBounds{}.maxRequestBytes; sent += filler.size())
      client->write(filler);
    QVERIFY(closedByServer(*client));
    QCOMPARE(s.ask("GET", QStringLiteral("/api/line")).status, 200);
  }

  // Clients that would hold the server's connections or memory are cut off, and the server goes on answering
  // others: a request trickled in a byte at a time that is not whole by its deadline, an answer never read, a second
  // request sent while the answer to the first is unread.
  void slowClients_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<int>("unreadSeconds");
    const QByteArray big = "GET /export.csv?batch=" + Big.toLatin1() + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    QTest::newRow("a request trickled") << QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: ") << true << 30;
    QTest::newRow("an answer never read") << big << false << 1;
    QTest::newRow("a request with the answer before it unread") << big + big << false << 30;
  }
  void slowClients() {
    QFETCH(QByteArray, request);
    QFETCH(bool, reads);
    QFETCH(int, unreadSeconds);
    ConnectionBounds bounds;
    bounds.requestDeadline = 1s;
    bounds.unreadTimeout = std::chrono::seconds(unreadSeconds);
    Server s(bounds);
    auto client = connectTo(s.port);
    if (!reads)
      client->setReadBufferSize(4096);  // and reads no more: the kernel's buffers fill, and the server's answer waits
    client->write(request);
    QTimer trickle;  // a byte every 200 ms, each of which used to keep the connection alive
    QObject::connect(&trickle, &QTimer::timeout, client.get(), [&] { client->write("a"); });
    if (reads)
      trickle.start(200ms);
    QTRY_COMPARE_WITH_TIMEOUT(s.open(), 0, 5000);
    QCOMPARE(s.ask("GET", QStringLiteral("/api/line")).status, 200);
  }

  // One connection more than the bound is closed at once, and so is one more from an address that has its share
  // open; other addresses are let in, and one connection closing makes room.
  void connections_areBounded() {
    ConnectionBounds bounds;
    bounds.maxConnections = 12;
    bounds.maxPerAddress = 4;
    Server s(bounds);
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < bounds.maxPerAddress; ++i)
      open.push_back(connectTo(s.port, loopback(2)));
    QTRY_COMPARE(s.open(), bounds.maxPerAddress);
    auto oneMore = connectTo(s.port, loopback(2));
    QVERIFY(closedByServer(*oneMore));
    for (int i = bounds.maxPerAddress; i < bounds.maxConnections; ++i)
      open.push_back(connectTo(s.port, loopback(3 + i % 3)));
    QTRY_COMPARE(s.open(), bounds.maxConnections);
    auto extra = connectTo(s.port, loopback(9));
    QVERIFY(closedByServer(*extra));
    for (const auto& socket : open)
      QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    open.front()->disconnectFromHost();
    QTRY_COMPARE(s.open(), bounds.maxConnections - 1);
    auto another = connectTo(s.port, loopback(2));
    another->write("GET /api/line HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(statusOf(*another), 200);
  }

  // Both exports' cells: one a spreadsheet would take for a formula is text with a quote in front; the rest as CSV
  // has them.
  void exportCells_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("plain") << "PDU-0001" << "PDU-0001";
    QTest::newRow("a comma") << "a,b" << "\"a,b\"";
    QTest::newRow("a quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("a formula") << "=HYPERLINK(\"http://x\",\"y\")" << "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"";
    QTest::newRow("a plus") << "+cmd|' /C calc'!A0" << "\"'+cmd|' /C calc'!A0\"";
    QTest::newRow("a minus") << "-2+3" << "\"'-2+3\"";
    QTest::newRow("an at") << "@SUM(A1)" << "\"'@SUM(A1)\"";
    QTest::newRow("a tab") << "\t=1" << "\"'\t=1\"";
    QTest::newRow("a carriage return") << "\r=1" << "\"'\r=1\"";
    QTest::newRow("a formula sign inside") << "a=b" << "a=b";
    QTest::newRow("empty") << "" << "";
  }
  void exportCells() {
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(trace_export::csvField(text), cell);
  }

  // What the server keeps of the store's answers stays within its bounds in number and bytes: the answer asked for
  // least recently goes first; one answer larger than the bound is kept alone.
  void keptAnswers_areBounded() {
    KeptAnswers kept({3, 100});
    const auto keep = [&](const char* key, int bytes, qint64 at) {
      kept.keep(QString::fromLatin1(key), {QByteArray(bytes, 'x'), at, {}}, at);
    };
    keep("a", 10, 1);
    keep("b", 10, 2);
    keep("c", 10, 3);
    QVERIFY(kept.ask(QStringLiteral("a"), 4));  // a is wanted again: b is now the one least recently asked for
    keep("d", 10, 5);
    QCOMPARE(kept.count(), 3);
    QVERIFY(!kept.find(QStringLiteral("b")));
    QVERIFY(kept.find(QStringLiteral("a")) && kept.find(QStringLiteral("c")) && kept.find(QStringLiteral("d")));
    keep("e", 75, 6);  // 10 + 10 + 75 would be 95 with a, d and e; c goes for the count, then nothing for the bytes
    QCOMPARE(kept.bytes(), 95);
    QVERIFY(!kept.find(QStringLiteral("c")));
    keep("a", 20, 7);  // a made again, larger: 105 bytes, and d goes for them
    QCOMPARE(kept.bytes(), 95);
    QVERIFY(!kept.find(QStringLiteral("d")));
    keep("huge", 500, 8);
    QCOMPARE(kept.count(), 1);
    QCOMPARE(kept.bytes(), 500);
    QCOMPARE(kept.ask(QStringLiteral("huge"), 9)->body.size(), 500);
  }
};

QTEST_MAIN(TestLineServer)
#include "test_line_server.moc"
