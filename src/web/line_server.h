#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>

#include <functional>

namespace strovane {

class BoundedTcpServer;

// The line page's HTTP server, read-only: GET of the page, its script, style and chart library from the
// program's resources, and of the page's data; any other method is answered 405, any other path 404. Requests are
// parsed by Qt HTTP Server; connections and request sizes are bounded by BoundedTcpServer. The data is the latest
// snapshot the serve command made (`line()`), so a request never waits for the store.
class LineServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  struct Sources {
    std::function<QByteArray()> line;  // the /api/line JSON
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
