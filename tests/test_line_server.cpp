#include "store/trace_export.h"
#include "web/bounded_tcp_server.h"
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

// The line page's server on a loopback port of its own, its data a fixed snapshot; the export of batch "big" is
// larger than what the kernel buffers on a loopback connection.
struct Server {
  static inline const QByteArray BigExport = QByteArray(32 * 1024 * 1024, 'x');
  LineServer server;
  QNetworkAccessManager network;
  quint16 port = 0;

  explicit Server(ConnectionBounds bounds = {}, const QHostAddress& listen = QHostAddress::LocalHost,
                  QStringList hostNames = {})
      : server({[] { return QByteArrayLiteral(R"({"store":{"reachable":true},"line":null})"); },
                [](const QString& batch) {
                  return batch == QStringLiteral("ab12") ? std::optional(QByteArrayLiteral("Record,Instance\r\n"))
                         : batch == QStringLiteral("b19") ? std::optional(BigExport)
                                                          : std::nullopt;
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
    QByteArray allow;
  };
  Answer ask(const QByteArray& method, const QString& path) {
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(QNetworkRequest(url(path)), method));
    test::waitUntil(reply.get(), &QNetworkReply::finished, [&] { return reply->isFinished(); }, 5s);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Content-Type"), reply->rawHeader("Allow")};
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
  // What the page and its data are, by path; nothing but GET is answered.
  void requests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("bodyHas");
    QTest::newRow("the page") << QByteArray("GET") << "/" << 200 << QByteArray("text/html; charset=utf-8")
                              << QByteArray("<script src=\"line.js\"");
    QTest::newRow("its script") << QByteArray("GET") << "/line.js" << 200
                                << QByteArray("text/javascript; charset=utf-8") << QByteArray("textContent");
    QTest::newRow("the chart library, built in") << QByteArray("GET") << "/chart.js" << 200
                                                 << QByteArray("text/javascript; charset=utf-8") << QByteArray("Chart");
    QTest::newRow("the data") << QByteArray("GET") << "/api/line" << 200 << QByteArray("application/json")
                              << QByteArray(R"("reachable":true)");
    QTest::newRow("a batch's export") << QByteArray("GET") << "/export.csv?batch=ab12" << 200
                                      << QByteArray("text/csv; charset=utf-8") << QByteArray("Record,Instance");
    QTest::newRow("no such batch") << QByteArray("GET") << "/export.csv?batch=cd34" << 404
                                   << QByteArray("text/plain; charset=utf-8") << QByteArray("no export");
    QTest::newRow("a batch that is no id") << QByteArray("GET") << "/export.csv?batch=ab12%0D%0ASet-Cookie:x" << 404
                                           << QByteArray("text/plain; charset=utf-8") << QByteArray("no export");
    QTest::newRow("nothing there") << QByteArray("GET") << "/etc/passwd" << 404 << QByteArray("text/plain; charset=utf-8")
                                   << QByteArray("Not found");
    QTest::newRow("a write") << QByteArray("POST") << "/api/line" << 405 << QByteArray("text/plain; charset=utf-8")
                             << QByteArray("read-only");
    QTest::newRow("a delete") << QByteArray("DELETE") << "/" << 405 << QByteArray("text/plain; charset=utf-8")
                              << QByteArray("read-only");
    QTest::newRow("a put elsewhere") << QByteArray("PUT") << "/nothing" << 405
                                     << QByteArray("text/plain; charset=utf-8") << QByteArray("read-only");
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
    if (status == 405)
      QCOMPARE(answer.allow, QByteArray("GET"));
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
    for (const char* path : {"/api/line", "/export.csv?batch=ab12"}) {
      auto client = connectTo(s.port);
      client->write(QByteArray("GET ") + path + " HTTP/1.1\r\n" +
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
    const QByteArray big = "GET /export.csv?batch=b19 HTTP/1.1\r\nHost: localhost\r\n\r\n";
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
};

QTEST_MAIN(TestLineServer)
#include "test_line_server.moc"
