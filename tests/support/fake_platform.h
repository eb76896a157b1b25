#pragma once

#include "fake_serial_port.h"
#include "platform/platform.h"
#include "platform/qt_platform.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <chrono>

namespace strovane::test {

// Time that only moves when a test moves it.
class FakeClock final : public Clock {
 public:
  QDateTime localNow() const override { return local_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count()); }
  Monotonic::time_point monotonicNow() const override { return Monotonic::time_point(elapsed_); }
  Boot::time_point bootNow() const override { return Boot::time_point(elapsed_); }

  // The local date and time at elapsed zero.
  void setLocal(const QDateTime& local) { local_ = local; }
  std::chrono::nanoseconds elapsed() const { return elapsed_; }
  void advance(std::chrono::nanoseconds by) { elapsed_ += by; }
  void advanceTo(std::chrono::nanoseconds at) { elapsed_ = std::max(elapsed_, at); }

 private:
  QDateTime local_{QDate(2026, 1, 5), QTime(9, 30)};
  std::chrono::nanoseconds elapsed_{0};
};

class FakeTimer final : public Timer {
  Q_OBJECT
 public:
  FakeTimer(std::chrono::milliseconds interval, bool singleShot, const FakeClock& clock)
      : interval_(interval), singleShot_(singleShot), clock_(clock) {}
  void start() override {
    active_ = true;
    due_ = clock_.elapsed() + interval_;
    ++starts;
    Q_EMIT started();
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  std::chrono::milliseconds interval() const override { return interval_; }
  void setInterval(std::chrono::milliseconds interval) override { interval_ = interval; }
  bool isSingleShot() const override { return singleShot_; }

  // The interval has passed: fires only if the timer runs, as a real one would. A single shot stops first.
  void fire() {
    if (!active_)
      return;
    if (singleShot_)
      active_ = false;
    else
      due_ = clock_.elapsed() + interval_;
    Q_EMIT timeout();
  }
  // When it fires next, on the fake clock.
  std::chrono::nanoseconds due() const { return due_; }
  int starts = 0;

 Q_SIGNALS:
  // A test that plays the time can fire the timer when the logic starts it.
  void started();

 private:
  std::chrono::milliseconds interval_;
  bool singleShot_;
  const FakeClock& clock_;
  bool active_ = false;
  std::chrono::nanoseconds due_{0};
};

class FakeTimerFactory final : public TimerFactory {
 public:
  explicit FakeTimerFactory(FakeClock& clock) : clock_(clock) {}
  std::unique_ptr<Timer> create(std::chrono::milliseconds interval) override;
  std::unique_ptr<Timer> createSingleShot(std::chrono::milliseconds interval) override;
  // Every timer made so far that is still alive, in creation order.
  QList<FakeTimer*> timers() const;

  // Moves the clock to the next timer due and fires it; false when no timer runs.
  bool fireNext();
  // Moves the clock on by `by`, firing every timer that falls due on the way, in order.
  void advance(std::chrono::nanoseconds by);

 private:
  FakeTimer* nextDue() const;

  FakeClock& clock_;
  QList<QPointer<FakeTimer>> made_;
};

class FakeUdpEndpoint final : public UdpEndpoint {
  Q_OBJECT
 public:
  bool bind(quint16 port) override;
  bool isBound() const override { return bound_; }
  void close() override { bound_ = false; }
  QString errorString() const override { return error_; }
  bool sendTo(const QByteArray& datagram, const QHostAddress& host, quint16 port) override;
  bool sendVia(int interfaceIndex, const QByteArray& datagram, const QHostAddress& host, quint16 port) override;
  QHostAddress localAddress() const override { return QHostAddress(QHostAddress::AnyIPv4); }
  quint16 localPort() const override { return bound_ ? quint16(49152) : quint16(0); }

  // A datagram arrives from `sender`, sent to `destination` and received on interface `interfaceIndex`.
  void receive(const QByteArray& data, const QHostAddress& sender, quint16 port = 0,
               const QHostAddress& destination = QHostAddress(QStringLiteral("192.168.1.10")), int interfaceIndex = 2) {
    Q_EMIT datagramReceived(Datagram{data, sender, port, destination, interfaceIndex});
  }
  // Every datagram sent since the last call.
  QList<QByteArray> taken() {
    QList<QByteArray> out;
    for (const Sent& s : std::exchange(sent, {}))
      out.append(s.data);
    return out;
  }

  struct Sent {
    QByteArray data;
    QHostAddress host;
    quint16 port;
    int interfaceIndex = 0;  // 0: the way the routing table chooses
  };
  QList<Sent> sent;
  bool refuseBind = false;

 private:
  bool bound_ = false;
  QString error_;
};

class FakeUdpFactory final : public UdpFactory {
 public:
  std::unique_ptr<UdpEndpoint> create() override;
  QList<FakeUdpEndpoint*> endpoints() const;
  bool refuseBind = false;

 private:
  QList<QPointer<FakeUdpEndpoint>> made_;
};

class FakeNetworkInterfaces final : public NetworkInterfaces {
 public:
  QList<NetworkInterface> upIpv4() const override { return list; }
  QList<NetworkInterface> list;
};

class FakePause final : public Pause {
 public:
  void sleep(std::chrono::milliseconds duration) override { sleeps.append(duration); }
  QList<std::chrono::milliseconds> sleeps;
};

class FakeDialogs final : public Dialogs {
 public:
  void beep() override { ++beeps; }
  void message(const QString& title, const QString& text) override { messages.append({title, text}); }
  QString openFileName(const QString& filter) override {
    filters.append(filter);
    return nextFileName;
  }
  bool confirm(const QString& title, const QString& text) override {
    questions.append({title, text});
    return nextAnswer;
  }
  int beeps = 0;
  QList<QPair<QString, QString>> messages;  // title, text
  QList<QPair<QString, QString>> questions;
  bool nextAnswer = false;
  QStringList filters;
  QString nextFileName;
};

class FakePortCatalog final : public PortCatalog {
 public:
  QList<NumberedPort> ports() const override { return list; }
  QList<NumberedPort> list;
};

// A full set of fakes, built into a platform as the program builds its own; images in the working folder.
struct FakePlatform {
  FakeSerialPort serialPort;
  FakePortCatalog catalog;
  FakeUdpFactory udp;
  FakeNetworkInterfaces network;
  FakeClock clock;
  FakeTimerFactory timers{clock};
  FakePause pause;
  FakeDialogs dialogs;
  QtPlatform built{dialogs, {&serialPort, &catalog, &udp, &network, &timers, &clock, &pause}, {}};
  Platform& platform = built.platform();
};

}  // namespace strovane::test
