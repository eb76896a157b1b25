#pragma once

#include "platform/clock.h"
#include "production/program_unit_run.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace strovane {

class SerialLink;
class Timer;
class TimerFactory;

// What a station's slot learns of a unit before it claims a record for it: who it is, and whether its firmware is
// the one the run supports. Nothing here writes to the unit.
struct UnitLook {
  QString relaySerial;  // "7D101234"
  int unitIdByte = 0;
  QString relayVersion;  // "2.1.2"; empty when not answered
  QString displayVersion;
  // Why the unit may not be run, in the run's own words ("Could not acquire display version", "Relay firmware V2.1.3
  // not supported"); empty when it may.
  QString refusal;
  quint8 relayAddress() const;
};

// Watches one serial line for a unit, by asking for the relay's serial number (the run's own first request) every
// PollInterval, each within the run's reply bound. When a unit answers it asks both processors' firmware versions
// (the run's own requests, with its gap), then says arrived(); once the unit has not answered for GoneAfter, or the
// port has closed under it, gone(). While paused (a run holds the line) it sends nothing and judges nothing.
class UnitWatch : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds PollInterval{500};
  // The run's own reply bound and gap between the two versions.
  static constexpr std::chrono::milliseconds ReplyTimeout = ProgramUnitRun::ReplyTimeout;
  static constexpr std::chrono::milliseconds VersionGap = ProgramUnitRun::VersionGap;
  static constexpr std::chrono::milliseconds GoneAfter{2000};

  // `send` puts a request on the line and says whether it went.
  UnitWatch(std::function<bool(const QByteArray&)> send, TimerFactory& timers, const Clock& clock,
            QObject* parent = nullptr);
  ~UnitWatch() override;

  // Starts watching afresh: no unit is known to be there.
  void start();
  void stop();
  // A run holds the line: nothing is sent until resume(), which counts the unit as there (it was a moment ago).
  void pause();
  void resume();
  // Every good reply on the line.
  void onReply(const QByteArray& payload);
  // The port closed under the watch: a unit there is gone.
  void lineLost();

  bool present() const { return present_; }
  const std::optional<UnitLook>& look() const { return look_; }

 Q_SIGNALS:
  void arrived(const strovane::UnitLook& look);
  void gone();

 private:
  enum class Asking { Nothing, Identity, RelayVersion, DisplayVersion };
  void tick();
  void ask(Asking what, const QByteArray& request);
  void onTimeout();
  void askDisplayVersion();
  void finishLook(const QString& refusal);
  void markGone();

  std::function<bool(const QByteArray&)> send_;
  const Clock& clock_;
  std::unique_ptr<Timer> pollTimer_;
  std::unique_ptr<Timer> replyTimer_;
  std::unique_ptr<Timer> gapTimer_;
  Asking asking_ = Asking::Nothing;
  bool running_ = false;
  bool paused_ = false;
  bool present_ = false;
  bool looking_ = false;  // a unit answered; its versions are being asked
  std::optional<UnitLook> look_;
  Clock::Monotonic::time_point lastHeard_{};
};

}  // namespace strovane
