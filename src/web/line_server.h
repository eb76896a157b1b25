#pragma once

#include "web/bounded_tcp_server.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QStringList>

#include <functional>
#include <optional>

namespace strovane {


// The line page's HTTP server, read-only: GET of the page (at /, and at /batches for the list of every batch), its
// script, style and chart library from the program's resources, and of the page's data; any other method is answered
// 405, any other path 404. A batch is named by its id, the SHA-256 of its record file in lowercase hexadecimal:
// anything else is answered 400 before it reaches the store. Only a request
// that names this server in its Host is answered (the listen address, or the address it came in on when listening on
// every network, "localhost", or a name given); any other is answered 421, so that a hostile page open on the line's
// PC cannot read the page's data through a name of its own that resolves here (DNS rebinding). Requests are parsed by
// Qt HTTP Server; connections, request sizes and times, and unread answers are bounded by BoundedTcpServer. The data
// and the exports are the latest the serve command made, so a request never waits for the store: what it has not made
// yet is answered 202 (data) or 503 (an export), to be asked again.
class LineServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  // The list's pages asked for stay within a number the page's links can reach.
  static constexpr int MaxPage = 100000;
  static constexpr int MaxBenchName = 200;
  // An answer read from the store when asked for: ready, being read (ask again soon), too many being read already,
  // or about a batch the store does not have.
  struct OnDemand {
    enum class State { Ready, Reading, Busy, Missing };
    State state = State::Reading;
    QByteArray body;
  };
  struct Sources {
    std::function<QByteArray()> line;  // the /api/line JSON: the open batches
    // The figures of the batch with this id (/api/batch?id=ID), as /api/line has them.
    std::function<OnDemand(const QString& batch)> batch;
    // The last results of a batch narrowed to a bench, a result, or both (/api/results?batch=ID&bench=B&result=R).
    std::function<OnDemand(const QString& batch, const QString& bench, const QString& result)> results;
    // A page, from 0, of the list of every batch (/api/batches?page=N).
    std::function<OnDemand(int page)> batchList;
    // The traceability table of the batch with this id, as CSV (/export.csv?batch=ID).
    std::function<OnDemand(const QString& batch)> exportCsv;
  };

  // `hostNames`: the names besides its addresses and "localhost" that the server may be called by (as a line PC's
  // name on the factory network).
  // `bounds`: those of the connections (BoundedTcpServer's defaults unless a test shortens them).
  explicit LineServer(Sources sources, QStringList hostNames = {}, BoundedTcpServer::Bounds bounds = {},
                      QObject* parent = nullptr);
  ~LineServer() override;

  // What the page is made of, in a few hexadecimal digits: a page on a wall reloads itself when it changes.
  static QByteArray pageVersion();

  // Listens on `address`:`port` (0: any free port); false with `error` when it cannot.
  bool listen(const QHostAddress& address, quint16 port, QString* error);
  quint16 port() const;
  const BoundedTcpServer& connections() const { return *tcp_; }

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  void answer(const QHttpServerRequest& request, QTcpSocket* socket);
  static void onDemand(QHttpServerResponder& responder, const OnDemand& answer);
  bool namesThisServer(const QByteArray& host, const QTcpSocket* socket) const;

  Sources sources_;
  QStringList hostNames_;
  QHostAddress listenAddress_;
  BoundedTcpServer* tcp_;
};

}  // namespace strovane
