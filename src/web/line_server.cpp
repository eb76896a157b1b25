#include "web/line_server.h"

#include "web/bounded_tcp_server.h"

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
}  // namespace

LineServer::LineServer(Sources sources, QObject* parent)
    : QAbstractHttpServer(parent), sources_(std::move(sources)), tcp_(new BoundedTcpServer(this)) {}

LineServer::~LineServer() = default;

bool LineServer::listen(const QHostAddress& address, quint16 port, QString* error) {
  if (!tcp_->listen(address, port)) {
    if (error)
      *error = tcp_->errorString();
    return false;
  }
  bind(tcp_);
  return true;
}

quint16 LineServer::port() const { return tcp_->serverPort(); }


bool LineServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  BoundedTcpServer::answered(socket);
  QHttpServerResponder responder = makeResponder(request, socket);
  if (request.method() != QHttpServerRequest::Method::Get) {
    responder.write(QByteArrayLiteral("Only GET: this page is read-only.\n"),
                    {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain; charset=utf-8")},
                     {QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")}},
                    Status::MethodNotAllowed);
    return true;
  }
  const QString path = request.url().path();
  if (path == QStringLiteral("/api/line")) {
    send(responder, sources_.line(), "application/json", Status::Ok);
    return true;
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
      return true;
    }
    responder.write(*table,
                    {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/csv; charset=utf-8")},
                     {QByteArrayLiteral("Content-Disposition"),
                      QByteArrayLiteral("attachment; filename=\"trace-") + batch.left(12).toLatin1() +
                          QByteArrayLiteral(".csv\"")},
                     {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")},
                     {QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")}},
                    Status::Ok);
    return true;
  }
  for (const Asset& asset : Assets)
    if (path == QLatin1String(asset.path)) {
      send(responder, resource(asset.resource), asset.mimeType, Status::Ok);
      return true;
    }
  send(responder, QByteArrayLiteral("Not found.\n"), "text/plain; charset=utf-8", Status::NotFound);
  return true;
}

void LineServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  makeResponder(request, socket).write(Status::NotFound);
}

}  // namespace strovane

#include "moc_line_server.cpp"
