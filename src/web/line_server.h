#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>

#include <functional>
#include <optional>

namespace strovane {

class BoundedTcpServer;

// The line page's HTTP server, read-only: GET of the page, its script, style and chart library from the
// program's resources, and of the page's data; any other method is answered 405, any other path 404. Requests are
// parsed by Qt HTTP Server; connections and request sizes are bounded by BoundedTcpServer. The data and the exports
// are the latest the serve command made, so a request never waits for the store.
class LineServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  struct Sources {
    std::function<QByteArray()> line;  // the /api/line JSON
    // The traceability table of the batch with this id, as CSV (/export.csv?batch=ID); none while there is none yet.
    std::function<std::optional<QByteArray>(const QString& batch)> exportCsv;
  };

  explicit LineServer(Sources sources, QObject* parent = nullptr);
  ~LineServer() override;

  // Listens on `address`:`port` (0: any free port); false with `error` when it cannot.
  bool listen(const QHostAddress& address, quint16 port, QString* error);
  quint16 port() const;
  const BoundedTcpServer& connections() const { return *tcp_; }

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  Sources sources_;
  BoundedTcpServer* tcp_;
};

}  // namespace strovane
