/*
 * Makes fake timers and UDP endpoints and keeps a weak pointer to each, so a test can still reach
 * them once the code under test owns them. Timers fire only when the test calls fireNext() or
 * advance(), which move the shared fake clock to each timer's due time before firing it, so a
 * handler reads the clock at its own moment.
 */
#include "fake_platform.h"

namespace strovane::test {

std::unique_ptr<Timer> FakeTimerFactory::create(std::chrono::milliseconds interval) {
  auto timer = std::make_unique<FakeTimer>(interval, false, clock_);
  made_.append(timer.get());
  return timer;
}

std::unique_ptr<Timer> FakeTimerFactory::createSingleShot(std::chrono::milliseconds interval) {
  auto timer = std::make_unique<FakeTimer>(interval, true, clock_);
  made_.append(timer.get());
  return timer;
}

FakeTimer* FakeTimerFactory::nextDue() const {
  FakeTimer* next = nullptr;
  // Pointers to destroyed timers read null and are skipped; among running timers the earliest due
  // wins, the one made first on a tie.
  for (const auto& t : made_)
    if (t && t->isActive() && (!next || t->due() < next->due()))
      next = t.data();
  return next;
}

bool FakeTimerFactory::fireNext() {
  FakeTimer* next = nextDue();
  if (!next)
    return false;
  clock_.advanceTo(next->due());
  next->fire();
  return true;
}

void FakeTimerFactory::advance(std::chrono::nanoseconds by) {
  const auto until = clock_.elapsed() + by;
  // nextDue() is asked again after each fire, since a handler may start, stop or restart timers. A
  // repeating 10 ms timer started at 0, advanced by 25 ms, fires at 10 and 20 (then due 30), and
  // the clock ends at 25.
  for (FakeTimer* next = nextDue(); next && next->due() <= until; next = nextDue()) {
    clock_.advanceTo(next->due());
    next->fire();
  }
  clock_.advanceTo(until);
}

QList<FakeTimer*> FakeTimerFactory::timers() const {
  QList<FakeTimer*> alive;
  for (const auto& t : made_)
    if (t)
      alive.append(t.data());
  return alive;
}

bool FakeUdpEndpoint::bind(quint16 port) {
  // A refusing endpoint stays unbound and reports this text through errorString().
  if (refuseBind) {
    error_ = QStringLiteral("The address is protected");
    return false;
  }
  Q_UNUSED(port);
  bound_ = true;
  return true;
}

bool FakeUdpEndpoint::sendTo(const QByteArray& datagram, const QHostAddress& host, quint16 port) {
  sent.append({datagram, host, port, 0});
  return true;
}

bool FakeUdpEndpoint::sendVia(int interfaceIndex, const QByteArray& datagram, const QHostAddress& host, quint16 port) {
  sent.append({datagram, host, port, interfaceIndex});
  return true;
}

std::unique_ptr<UdpEndpoint> FakeUdpFactory::create() {
  auto endpoint = std::make_unique<FakeUdpEndpoint>();
  // The endpoint copies the factory's refuseBind when made; setting it later touches only
  // endpoints made afterwards.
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

#include "moc_fake_platform.cpp"
