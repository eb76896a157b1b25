#pragma once

#include "fake_serial_port.h"
#include "platform/platform.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <chrono>

namespace strovane::test {

class FakeTimer final : public Timer {
  Q_OBJECT
 public:
  explicit FakeTimer(std::chrono::milliseconds interval) : interval_(interval) {}
  void start() override { active_ = true; ++starts; }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  std::chrono::milliseconds interval() const override { return interval_; }

  // The interval has passed: fires only if the timer runs, as a real one would.
  void fire() {
    if (active_)
      Q_EMIT timeout();
  }
  int starts = 0;

 private:
  std::chrono::milliseconds interval_;
  bool active_ = false;
};

class FakeTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<Timer> create(std::chrono::milliseconds interval) override;
  // Every timer made so far that is still alive, in creation order.
  QList<FakeTimer*> timers() const;

 private:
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
  QHostAddress localAddress() const override { return QHostAddress(QStringLiteral("192.168.1.10")); }

  void receive(const QByteArray& data, const QHostAddress& sender, quint16 port = 0) {
    Q_EMIT datagramReceived(Datagram{data, sender, port});
  }

  struct Sent {
    QByteArray data;
    QHostAddress host;
    quint16 port;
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
  int beeps = 0;
  QList<QPair<QString, QString>> messages;  // title, text
  QStringList filters;
  QString nextFileName;
};

class FakePortCatalog final : public PortCatalog {
 public:
  QList<NumberedPort> ports() const override { return list; }
  QList<NumberedPort> list;
};

// A full set of fakes, bundled as the window and the models take them.
struct FakePlatform {
  FakeSerialPort serialPort;
  FakePortCatalog catalog;
  FakeUdpFactory udp;
  FakeTimerFactory timers;
  FakePause pause;
  FakeDialogs dialogs;
  Platform platform{serialPort, catalog, udp, timers, pause, dialogs, QString()};
};

}  // namespace strovane::test
