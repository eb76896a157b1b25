/*
 * Serves the line page over HTTP: built-in page assets, plus JSON, CSV or text answers drawn from
 * the given sources. A request first passes the bounded TCP server's check that the answer before
 * it was read. It then passes a Host-name check and a GET-only check, and is routed by path; batch
 * routes accept only a 64-digit lowercase hex id. Source answers come as an OnDemand state that
 * onDemand() maps to a status, and every answer goes out through send() with the same no-store and
 * content-security headers.
 */
#include "web/line_server.h"

#include <QCryptographicHash>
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
    {"/batches", ":/line/line.html", "text/html; charset=utf-8"},
    {"/line.js", ":/line/line.js", "text/javascript; charset=utf-8"},
    {"/line.css", ":/line/line.css", "text/css; charset=utf-8"},
    {"/boot.js", ":/line/boot.js", "text/javascript; charset=utf-8"},
    {"/chart.js", ":/line/chart.min.js", "text/javascript; charset=utf-8"},
};

// An asset that cannot be opened yields an empty body rather than an error.
QByteArray resource(const char* name) {
  QFile file(QString::fromLatin1(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Every answer says what it is, is never cached, and lets no script run but the page's own, nor the page be framed.
void send(QHttpServerResponder& responder, const QByteArray& body, const char* mimeType, Status status,
          const Headers& more = {}) {
  // The standard headers come first and the caller's extra ones after them. Content-Length is
  // written from the body's size on every call, so callers never pass it.
  Headers headers{{QByteArrayLiteral("Content-Type"), QByteArray(mimeType)},
                  {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store")},
                  {QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")},
                  {QByteArrayLiteral("Content-Security-Policy"),
                   QByteArrayLiteral("default-src 'self'; object-src 'none'; frame-ancestors 'none'")}};
  headers += more;
  responder.writeStatusLine(status);
  for (const auto& [name, value] : std::as_const(headers))
    responder.writeHeader(name, value);
  responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
  responder.writeBody(body);
}
// The request's one Host header; none when it has none, or more than one.
QByteArray onlyHost(const QHttpServerRequest& request) {
  // Collects every Host header, matched case-insensitively; zero or several give an empty value,
  // which namesThisServer() refuses.
  QByteArrayList hosts;
  for (const auto& [name, value] : request.headers())
    if (name.compare("host", Qt::CaseInsensitive) == 0)
      hosts.append(value);
  return hosts.size() == 1 ? hosts.front() : QByteArray();
}
}  // namespace

QByteArray LineServer::pageVersion() {
  // Computed once as SHA-256 over each asset's resource in table order, with the file behind both
  // "/" and "/batches" added twice. It is cut to 12 hex digits, so it changes whenever any
  // built-in file does.
  static const QByteArray version = [] {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Asset& asset : Assets)
      hash.addData(resource(asset.resource));
    return hash.result().toHex().left(12);
  }();
  return version;
}

LineServer::LineServer(Sources sources, QStringList hostNames, BoundedTcpServer::Bounds bounds, QObject* parent)
    : QAbstractHttpServer(parent),
      sources_(std::move(sources)),
      hostNames_(std::move(hostNames)),
      tcp_(new BoundedTcpServer(bounds, this)) {
  // Lowercased once so the names compare with the lowercased Host name.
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
  // The address is kept for namesThisServer(); bind() runs only once the socket listens, so a
  // failed listen attaches nothing.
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
  // Names other than localhost and the configured ones must be an address literal; any other DNS
  // name fails here.
  const QHostAddress address(host);
  if (address.isNull())
    return false;
  // When listening on every address, the Host must be the address this connection arrived on;
  // otherwise it must be the listen address. TolerantConversion lets an IPv4-mapped IPv6 address
  // match its IPv4 form.
  const bool everyNetwork = listenAddress_ == QHostAddress(QHostAddress::AnyIPv4) ||
                            listenAddress_ == QHostAddress(QHostAddress::AnyIPv6) ||
                            listenAddress_ == QHostAddress(QHostAddress::Any);
  return address.isEqual(everyNetwork ? socket->localAddress() : listenAddress_, QHostAddress::TolerantConversion);
}

bool LineServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // A request sent while the answer before it is unread has already closed the connection.
  // Returning true still marks the request handled for QAbstractHttpServer, so missingHandler() is
  // not called for it.
  if (!BoundedTcpServer::answering(socket))
    return true;
  answer(request, socket);
  // This is called after answer() so the unread time-out starts from the queued answer.
  BoundedTcpServer::answerQueued(socket);
  return true;
}

void LineServer::answer(const QHttpServerRequest& request, QTcpSocket* socket) {
  QHttpServerResponder responder = makeResponder(request, socket);
  // The name check comes first, so a request naming another host gets 421 whatever its method or
  // path.
  if (!namesThisServer(onlyHost(request), socket)) {
    send(responder, QByteArrayLiteral("This server does not answer to that name.\n"), "text/plain; charset=utf-8",
         Status::MisdirectedRequest);
    return;
  }
  if (request.method() != QHttpServerRequest::Method::Get) {
    send(responder, QByteArrayLiteral("Only GET: this page is read-only.\n"), "text/plain; charset=utf-8",
         Status::MethodNotAllowed, {{QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")}});
    return;
  }
  const QString path = request.url().path();
  if (path == QStringLiteral("/api/line")) {
    send(responder, sources_.line(), "application/json", Status::Ok);
    return;
  }
  const QUrlQuery query(request.url());
  if (path == QStringLiteral("/api/batch") || path == QStringLiteral("/export.csv") ||
      path == QStringLiteral("/api/results")) {
    // The export's answer is a file download, while the other two routes return JSON through
    // onDemand().
    const bool data = path != QStringLiteral("/export.csv");
    const QString batch =
        query.queryItemValue(path == QStringLiteral("/api/batch") ? QStringLiteral("id") : QStringLiteral("batch"));
    // Only a batch's id reaches the store, the cache and the export's file name.
    static const QRegularExpression batchId(QStringLiteral("^[0-9a-f]{64}$"));
    if (!batchId.match(batch).hasMatch()) {
      send(responder, QByteArrayLiteral("That is not a batch's id: 64 hexadecimal digits in lowercase.\n"),
           "text/plain; charset=utf-8", Status::BadRequest);
      return;
    }
    if (path == QStringLiteral("/api/results")) {
      // A bench's name as a bench gives it, a result as the store writes it: each only a value the store compares.
      static const QStringList results{QString(), QStringLiteral("programmed"), QStringLiteral("failed"),
                                       QStringLiteral("rework"), QStringLiteral("resolved programmed"),
                                       QStringLiteral("resolved free")};
      // FullyDecoded leaves no percent-encoding in the values being compared.
      const QString bench = query.queryItemValue(QStringLiteral("bench"), QUrl::FullyDecoded);
      const QString result = query.queryItemValue(QStringLiteral("result"), QUrl::FullyDecoded);
      // The result must be one of the listed values, the empty one included; anything else, or a
      // bench name longer than MaxBenchName, gets a 400.
      if (bench.size() > MaxBenchName || !results.contains(result)) {
        send(responder, QByteArrayLiteral("That is not a bench and a result to narrow the results to.\n"),
             "text/plain; charset=utf-8", Status::BadRequest);
        return;
      }
      onDemand(responder, sources_.results(batch, bench, result));
      return;
    }
    const OnDemand answer = data ? sources_.batch(batch) : sources_.exportCsv(batch);
    // A browser following the export link would otherwise get the JSON reading marker, so for the
    // export this state becomes a 503 with words and Retry-After.
    if (!data && answer.state == OnDemand::State::Reading) {
      // A link the supervisor clicked: words for the browser to show, not data.
      onDemand(responder, {OnDemand::State::Busy, QByteArrayLiteral("The export of that batch is being made: try again "
                                                                    "in a few seconds.\n")});
      return;
    }
    // Batch data in any state, and an export that is busy or missing, go through onDemand(); only
    // a ready export is sent as CSV.
    if (data || answer.state != OnDemand::State::Ready) {
      onDemand(responder, answer);
      return;
    }
    // The file name uses the first 12 digits of the id, which the pattern above limits to
    // lowercase hex.
    send(responder, answer.body, "text/csv; charset=utf-8", Status::Ok,
         {{QByteArrayLiteral("Content-Disposition"),
           QByteArrayLiteral("attachment; filename=\"trace-") + batch.left(12).toLatin1() + QByteArrayLiteral(".csv\"")}});
    return;
  }
  if (path == QStringLiteral("/api/batches")) {
    bool number = false;
    const QString asked = query.queryItemValue(QStringLiteral("page"));
    // No page gives 0 and "3" gives 3. "-1" parses but is below 0, and "x" fails to parse; both
    // get a 400.
    const int page = asked.isEmpty() ? 0 : asked.toInt(&number);
    if ((!asked.isEmpty() && !number) || page < 0 || page > MaxPage) {
      send(responder, QByteArrayLiteral("That is not a page of the list: a number from 0.\n"), "text/plain; charset=utf-8",
           Status::BadRequest);
      return;
    }
    onDemand(responder, sources_.batchList(page));
    return;
  }
  // Paths that no route above matched are looked up among the assets, and the rest get a 404.
  for (const Asset& asset : Assets)
    if (path == QLatin1String(asset.path)) {
      send(responder, resource(asset.resource), asset.mimeType, Status::Ok);
      return;
    }
  send(responder, QByteArrayLiteral("Not found.\n"), "text/plain; charset=utf-8", Status::NotFound);
}

void LineServer::onDemand(QHttpServerResponder& responder, const OnDemand& answer) {
  switch (answer.state) {
    case OnDemand::State::Ready:
      send(responder, answer.body, "application/json", Status::Ok);
      return;
    case OnDemand::State::Reading:
      send(responder, QByteArrayLiteral("{\"reading\":true}"), "application/json", Status::Accepted);
      return;
    case OnDemand::State::Busy:
      send(responder,
           answer.body.isEmpty()
               ? QByteArrayLiteral("The line page's server is reading other batches: try again in a few seconds.\n")
               : answer.body,
           "text/plain; charset=utf-8", Status::ServiceUnavailable,
           {{QByteArrayLiteral("Retry-After"), QByteArrayLiteral("2")}});
      return;
    case OnDemand::State::Missing:
      send(responder, QByteArrayLiteral("The record store has no batch with that id.\n"), "text/plain; charset=utf-8",
           Status::NotFound);
      return;
  }
}

void LineServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  // A bare 404 written directly, without send()'s headers or a body.
  makeResponder(request, socket).write(Status::NotFound);
}

}  // namespace strovane

#include "moc_line_server.cpp"
