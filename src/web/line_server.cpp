#include "web/line_server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QUrlQuery>

namespace strovane {

namespace {
using Status = QHttpServerResponder::StatusCode;

struct Asset {
  const char* path;
  const char* resource;
  const char* mimeType;
};
// The page and what it loads, built into the program: it needs nothing from the internet.
constexpr Asset Assets[] = {
    {"/", ":/line/line.html", "text/html; charset=utf-8"},
    {"/line.js", ":/line/line.js", "text/javascript; charset=utf-8"},
    {"/line.css", ":/line/line.css", "text/css; charset=utf-8"},
    {"/chart.js", ":/line/chart.min.js", "text/javascript; charset=utf-8"},
};

QByteArray resource(const char* name) {
  QFile file(QString::fromLatin1(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every answer says what it is, is never cached, and lets no script run but the page's own.
void send(QHttpServerResponder& responder, const QByteArray& body, const char* mimeType, Status status) {
  responder.write(body,
                  {{QByteArrayLiteral("Content-Type"), QByteArray(mimeType)},
                   {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")},
                   {QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")},
                   {QByteArrayLiteral("Content-Security-Policy"),
                    QByteArrayLiteral("default-src 'self'; object-src 'none'; frame-ancestors 'none'")}},
                  status);
}
// The request's one Host header; none when it has none, or more than one.
QByteArray onlyHost(const QHttpServerRequest& request) {
  QByteArrayList hosts;
  for (const auto& [name, value] : request.headers())
    if (name.compare("host", Qt::CaseInsensitive) == 0)
      hosts.append(value);
  return hosts.size() == 1 ? hosts.front() : QByteArray();
}
}  // namespace

LineServer::LineServer(Sources sources, QStringList hostNames, BoundedTcpServer::Bounds bounds, QObject* parent)
    : QAbstractHttpServer(parent),
      sources_(std::move(sources)),
      hostNames_(std::move(hostNames)),
      tcp_(new BoundedTcpServer(bounds, this)) {
  for (QString& name : hostNames_)
    name = name.toLower();
}

LineServer::~LineServer() = default;

bool LineServer::listen(const QHostAddress& address, quint16 port, QString* error) {
  if (!tcp_->listen(address, port)) {
    if (error)
      *error = tcp_->errorString();
    return false;
  }
  listenAddress_ = address;
  bind(tcp_);
  return true;
}

quint16 LineServer::port() const { return tcp_->serverPort(); }

bool LineServer::namesThisServer(const QByteArray& hostHeader, const QTcpSocket* socket) const {
  // "name", "name:port", "1.2.3.4:port" or "[v6]:port"; a name may end in the root's dot.
  QString host = QString::fromLatin1(hostHeader.trimmed()).toLower();
  if (host.startsWith(QLatin1Char('['))) {
    const qsizetype end = host.indexOf(QLatin1Char(']'));
    host = end > 0 ? host.mid(1, end - 1) : QString();
  } else if (const qsizetype colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0) {
    host.truncate(colon);
  }
  if (host.endsWith(QLatin1Char('.')))
    host.chop(1);
  if (host.isEmpty())
    return false;
  if (host == QStringLiteral("localhost") || hostNames_.contains(host))
    return true;
  const QHostAddress address(host);
  if (address.isNull())
    return false;
  const bool everyNetwork = listenAddress_ == QHostAddress(QHostAddress::AnyIPv4) ||
                            listenAddress_ == QHostAddress(QHostAddress::AnyIPv6) ||
                            listenAddress_ == QHostAddress(QHostAddress::Any);
  return address.isEqual(everyNetwork ? socket->localAddress() : listenAddress_, QHostAddress::TolerantConversion);
}

bool LineServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (!BoundedTcpServer::answering(socket))
    return true;
  answer(request, socket);
  BoundedTcpServer::answerQueued(socket);
  return true;
}

void LineServer::answer(const QHttpServerRequest& request, QTcpSocket* socket) {
  QHttpServerResponder responder = makeResponder(request, socket);
  if (!namesThisServer(onlyHost(request), socket)) {
    send(responder, QByteArrayLiteral("This server does not answer to that name.\n"), "text/plain; charset=utf-8",
         Status::MisdirectedRequest);
    return;
  }
  if (request.method() != QHttpServerRequest::Method::Get) {
    responder.write(QByteArrayLiteral("Only GET: this page is read-only.\n"),
                    {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain; charset=utf-8")},
                     {QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")}},
                    Status::MethodNotAllowed);
    return;
  }
  const QString path = request.url().path();
  if (path == QStringLiteral("/api/line")) {
    send(responder, sources_.line(), "application/json", Status::Ok);
    return;
  }
  if (path == QStringLiteral("/export.csv")) {
    // A batch is known by the SHA-256 of its record file: hexadecimal digits, nothing else reaches the store or the
    // file name.
    static const QRegularExpression batchId(QStringLiteral("^[0-9a-f]{1,64}$"));
    const QString batch = QUrlQuery(request.url()).queryItemValue(QStringLiteral("batch"));
    const std::optional<QByteArray> table =
        batchId.match(batch).hasMatch() && sources_.exportCsv ? sources_.exportCsv(batch) : std::nullopt;
    if (!table) {
      send(responder, QByteArrayLiteral("There is no export of that batch yet: try again in a few seconds.\n"),
           "text/plain; charset=utf-8", Status::NotFound);
      return;
    }
    responder.write(*table,
                    {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/csv; charset=utf-8")},
                     {QByteArrayLiteral("Content-Disposition"),
                      QByteArrayLiteral("attachment; filename=\"trace-") + batch.left(12).toLatin1() +
                          QByteArrayLiteral(".csv\"")},
                     {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")},
                     {QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")}},
                    Status::Ok);
    return;
  }
  for (const Asset& asset : Assets)
    if (path == QLatin1String(asset.path)) {
      send(responder, resource(asset.resource), asset.mimeType, Status::Ok);
      return;
    }
  send(responder, QByteArrayLiteral("Not found.\n"), "text/plain; charset=utf-8", Status::NotFound);
}

void LineServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  makeResponder(request, socket).write(Status::NotFound);
}

}  // namespace strovane

#include "moc_line_server.cpp"
