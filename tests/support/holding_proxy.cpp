#include "holding_proxy.h"

#include <QTcpSocket>

namespace strovane::test {

struct HoldingProxy::Pair {
  std::unique_ptr<QTcpSocket> client;
  std::unique_ptr<QTcpSocket> server;
  bool held = false;
};

HoldingProxy::HoldingProxy(quint16 serverPort, QObject* parent) : QObject(parent), serverPort_(serverPort) {
  connect(&listener_, &QTcpServer::newConnection, this, &HoldingProxy::accept);
}

HoldingProxy::~HoldingProxy() = default;

bool HoldingProxy::listen() { return listener_.listen(QHostAddress::LocalHost, 0); }

void HoldingProxy::hold() {
  holding_ = true;
  for (const auto& pair : pairs_)
    pair->held = true;
}

void HoldingProxy::accept() {
  while (QTcpSocket* client = listener_.nextPendingConnection()) {
    auto pair = std::make_shared<Pair>();
    pair->held = holding_;
    pair->client.reset(client);
    client->setParent(nullptr);
    pair->server = std::make_unique<QTcpSocket>();
    Pair* p = pair.get();
    connect(p->client.get(), &QTcpSocket::readyRead, this, [this, p] { pass(*p, *p->client, *p->server); });
    connect(p->server.get(), &QTcpSocket::readyRead, this, [this, p] { pass(*p, *p->server, *p->client); });
    connect(p->server.get(), &QTcpSocket::connected, this, [this, p] { pass(*p, *p->client, *p->server); });
    // A side that goes away takes the other with it, unless the proxy holds: then nothing is passed on, not even that.
    connect(p->client.get(), &QTcpSocket::disconnected, this, [p] {
      if (!p->held)
        p->server->disconnectFromHost();
    });
    connect(p->server.get(), &QTcpSocket::disconnected, this, [p] {
      if (!p->held)
        p->client->disconnectFromHost();
    });
    p->server->connectToHost(QHostAddress::LocalHost, serverPort_);
    pairs_.append(pair);
  }
}

void HoldingProxy::pass(Pair& pair, QTcpSocket& from, QTcpSocket& to) {
  // Held bytes stay in the socket's buffer, read by no one, never passed on.
  if (pair.held || to.state() != QAbstractSocket::ConnectedState)
    return;
  to.write(from.readAll());
}

}  // namespace strovane::test
