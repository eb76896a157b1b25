#include "fake_platform.h"

namespace strovane::test {

std::unique_ptr<Timer> FakeTimerFactory::create(std::chrono::milliseconds interval) {
  auto timer = std::make_unique<FakeTimer>(interval);
  made_.append(timer.get());
  return timer;
}

QList<FakeTimer*> FakeTimerFactory::timers() const {
  QList<FakeTimer*> alive;
  for (const auto& t : made_)
    if (t)
      alive.append(t.data());
  return alive;
}

bool FakeUdpEndpoint::bind(quint16 port) {
  if (refuseBind) {
    error_ = QStringLiteral("The address is protected");
    return false;
  }
  Q_UNUSED(port);
  bound_ = true;
  return true;
}

bool FakeUdpEndpoint::sendTo(const QByteArray& datagram, const QHostAddress& host, quint16 port) {
  sent.append({datagram, host, port});
  return true;
}

std::unique_ptr<UdpEndpoint> FakeUdpFactory::create() {
  auto endpoint = std::make_unique<FakeUdpEndpoint>();
  endpoint->refuseBind = refuseBind;
  made_.append(endpoint.get());
  return endpoint;
}

QList<FakeUdpEndpoint*> FakeUdpFactory::endpoints() const {
  QList<FakeUdpEndpoint*> alive;
  for (const auto& e : made_)
    if (e)
      alive.append(e.data());
  return alive;
}

}  // namespace strovane::test
