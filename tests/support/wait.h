#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace strovane::test {

// Lets events run until `done` holds, checking it each time `sender` emits `signal`, or until the time-out.
// Ends the moment the awaited change happens; returns whether it did.
template <typename Sender, typename Signal>
bool waitUntil(const Sender* sender, Signal signal, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  if (done())
    return true;
  QEventLoop loop;
  QObject::connect(sender, signal, &loop, [&] {
    if (done())
      loop.quit();
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

}  // namespace strovane::test
