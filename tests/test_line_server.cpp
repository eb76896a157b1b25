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

// The line page's server on a loopback port of its own, its data a fixed snapshot.
struct Server {
  LineServer server{{[] { return QByteArrayLiteral(R"({"store":{"reachable":true},"line":null})"); },
                     [](const QString& batch) {
                       return batch == QStringLiteral("ab12") ? std::optional(QByteArrayLiteral("Record,Instance\r\n"))
                                                              : std::nullopt;
                     }}};
  QNetworkAccessManager network;
  quint16 port = 0;

  Server() {
    QString error;
    if (!server.listen(QHostAddress::LocalHost, 0, &error))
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
};

// A client that connects and sends what it is given, then waits.
std::unique_ptr<QTcpSocket> connectTo(quint16 port) {
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(QHostAddress::LocalHost, port);
  test::waitUntil(socket.get(), &QTcpSocket::stateChanged,
                  [&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5s);
  return socket;
}

bool closedByServer(QTcpSocket& socket) {
  return test::waitUntil(&socket, &QTcpSocket::stateChanged,
                         [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5s);
}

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

  // A request that never ends is cut off once it passes the bound, and the server goes on answering others.
  void oversizeRequest_isClosed() {
    Server s;
    auto client = connectTo(s.port);
    client->write("GET / HTTP/1.1\r\nHost: x\r\nX-Filler: ");
    const QByteArray filler(4096, 'a');
    for (qint64 sent = 0; sent <= BoundedTcpServer::MaxRequestBytes; sent += filler.size())
      client->write(filler);
    QVERIFY(closedByServer(*client));
    QCOMPARE(s.ask("GET", QStringLiteral("/api/line")).status, 200);
  }

  // One connection more than the bound is closed at once; those open stay, and one closing makes room.
  void connections_areBounded() {
    Server s;
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < BoundedTcpServer::MaxConnections; ++i)
      open.push_back(connectTo(s.port));
    QVERIFY(test::waitUntil(&s.server.connections(), &QTcpServer::newConnection,
                            [&] { return s.server.connections().openConnections() == BoundedTcpServer::MaxConnections; }));
    auto extra = connectTo(s.port);
    QVERIFY(closedByServer(*extra));
    QCOMPARE(open.front()->state(), QAbstractSocket::ConnectedState);
    open.front()->disconnectFromHost();
    QVERIFY(test::waitUntil(&s.server.connections(), &QTcpServer::newConnection,
                            [&] { QCoreApplication::processEvents(); return s.server.connections().openConnections() < BoundedTcpServer::MaxConnections; }, 5s));
    auto another = connectTo(s.port);
    another->write("GET /api/line HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(test::waitUntil(another.get(), &QTcpSocket::readyRead, [&] { return another->bytesAvailable() > 0; }, 5s));
    QVERIFY(another->readAll().startsWith("HTTP/1.1 200"));
  }
};

QTEST_MAIN(TestLineServer)
#include "test_line_server.moc"
