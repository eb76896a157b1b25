#pragma once

#include "web/bounded_tcp_server.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QStringList>

#include <functional>
#include <optional>

namespace strovane {


// The line page's HTTP server, read-only: GET of the page, its script, style and chart library from the
// program's resources, and of the page's data; any other method is answered 405, any other path 404. Only a request
// that names this server in its Host is answered (the listen address, or the address it came in on when listening on
// every network, "localhost", or a name given); any other is answered 421, so that a hostile page open on the line's
// PC cannot read the page's data through a name of its own that resolves here (DNS rebinding). Requests are parsed by
// Qt HTTP Server; connections, request sizes and times, and unread answers are bounded by BoundedTcpServer. The data
// and the exports are the latest the serve command made, so a request never waits for the store.
class LineServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  struct Sources {
    std::function<QByteArray()> line;  // the /api/line JSON
    // The traceability table of the batch with this id, as CSV (/export.csv?batch=ID); none while there is none yet.
    std::function<std::optional<QByteArray>(const QString& batch)> exportCsv;
  };

  // `hostNames`: the names besides its addresses and "localhost" that the server may be called by (as a line PC's
  // name on the factory network).
  // `bounds`: those of the connections (BoundedTcpServer's defaults unless a test shortens them).
  explicit LineServer(Sources sources, QStringList hostNames = {}, BoundedTcpServer::Bounds bounds = {},
                      QObject* parent = nullptr);
  ~LineServer() override;

  // Listens on `address`:`port` (0: any free port); false with `error` when it cannot.
  bool listen(const QHostAddress& address, quint16 port, QString* error);
  quint16 port() const;
  const BoundedTcpServer& connections() const { return *tcp_; }

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  void answer(const QHttpServerRequest& request, QTcpSocket* socket);
  bool namesThisServer(const QByteArray& host, const QTcpSocket* socket) const;

  Sources sources_;
  QStringList hostNames_;
  QHostAddress listenAddress_;
  BoundedTcpServer* tcp_;
};

}  // namespace strovane
