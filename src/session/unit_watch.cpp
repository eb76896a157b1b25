/*
 * Watches a serial line for units coming and going, with one question outstanding at a time. Each
 * poll tick asks the relay for its identity, and a serial number not yet present starts a look. A
 * look asks the relay's version, waits VersionGap, then asks the display's version at the relay
 * address plus DisplayOffset. It ends in arrived() with an empty refusal or the reason. While a
 * unit is present, each identity answer refreshes lastHeard_. Silence for GoneAfter, a different
 * serial number, or lineLost() marks it gone. pause() and resume() hold the questions while the
 * line is used elsewhere.
 */
#include "session/unit_watch.h"

#include "bytes/byte_text.h"
#include "platform/timer.h"
#include "production/production_requests.h"
#include "production/program_unit_run.h"
#include "serial/protocol.h"
#include "serial/requests.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWatch, "strovane.session.watch", QtInfoMsg)

namespace strovane {

namespace {
using production::reply::HighestUnitIdByte;
using production::reply::RelayIdentitySize;
using production::reply::VersionReplySize;
using production::reply::versionText;
}  // namespace

quint8 UnitLook::relayAddress() const {
  // The alias byte is addressed as its target, and any other byte is the address itself.
  return quint8(unitIdByte == serial::unit_id::AliasOfOne ? serial::unit_id::AliasTarget : unitIdByte);
}

UnitWatch::UnitWatch(std::function<bool(const QByteArray&)> send, TimerFactory& timers, const Clock& clock,
                     QObject* parent)
    : QObject(parent),
      send_(std::move(send)),
      clock_(clock),
      pollTimer_(timers.create(PollInterval)),
      replyTimer_(timers.createSingleShot(ReplyTimeout)),
      gapTimer_(timers.createSingleShot(VersionGap)) {
  connect(pollTimer_.get(), &Timer::timeout, this, &UnitWatch::tick);
  connect(replyTimer_.get(), &Timer::timeout, this, &UnitWatch::onTimeout);
  connect(gapTimer_.get(), &Timer::timeout, this, &UnitWatch::askDisplayVersion);
}

UnitWatch::~UnitWatch() = default;

// Starting forgets any unit seen before, so a unit already on the line is looked at afresh and
// reported again. The first question goes out at once instead of after one PollInterval.
void UnitWatch::start() {
  running_ = true;
  paused_ = false;
  present_ = false;
  looking_ = false;
  look_.reset();
  asking_ = Asking::Nothing;
  pollTimer_->start();
  tick();
}

void UnitWatch::stop() {
  running_ = false;
  pollTimer_->stop();
  replyTimer_->stop();
  gapTimer_->stop();
  asking_ = Asking::Nothing;
}

void UnitWatch::pause() {
  // Ticks keep coming but do nothing until resume(). A look under way is dropped, and because
  // present_ is still false, the next identity answer starts it over.
  paused_ = true;
  replyTimer_->stop();
  gapTimer_->stop();
  asking_ = Asking::Nothing;
  looking_ = false;
}

void UnitWatch::resume() {
  if (!running_)
    return;
  paused_ = false;
  // The silence count restarts here, so the paused time does not mark a present unit gone.
  lastHeard_ = clock_.monotonicNow();
  tick();
}

void UnitWatch::tick() {
  if (!running_ || paused_)
    return;
  // While a look is under way, silence does not mark the unit gone; the look's own time-outs end
  // it.
  if (present_ && !looking_ && clock_.monotonicNow() - lastHeard_ >= GoneAfter) {
    markGone();
    return;
  }
  // One question at a time: a version asked, or the gap before the display's, waits for its answer.
  if (asking_ == Asking::Nothing && !gapTimer_->isActive())
    ask(Asking::Identity, production::request::relayIdentity());
}

void UnitWatch::ask(Asking what, const QByteArray& request) {
  // asking_ and the reply timer are set before sending, so a send that fails ends at onTimeout
  // like an unanswered question.
  asking_ = what;
  replyTimer_->start();
  if (!send_(request)) {
    // The line would not take it (the port is closed): as a question not answered, at its time-out.
    qCDebug(lcWatch) << "request not sent";
  }
}

void UnitWatch::onReply(const QByteArray& payload) {
  // Replies that are too short to carry a type, or that come with no question outstanding, are
  // dropped.
  if (!running_ || paused_ || asking_ == Asking::Nothing || payload.size() <= serial::reply::Type)
    return;
  const auto type = serial::Command(quint8(payload[serial::reply::Type]));
  switch (asking_) {
    case Asking::Identity: {
      // A reply of the wrong command or size leaves the question open until its time-out.
      if (type != serial::Command::MemoryRead || payload.size() != RelayIdentitySize)
        return;
      replyTimer_->stop();
      asking_ = Asking::Nothing;
      lastHeard_ = clock_.monotonicNow();
      const QByteArray serial = payload.sliced(serial::field::MemoryHeaderSize, serial::reply::SerialSize);
      const int idByte = quint8(payload[RelayIdentitySize - 1]);
      const QString relaySerial = hexDigits(serial);
      if (present_ && !looking_ && look_ && look_->relaySerial != relaySerial) {
        // Another unit in its place between two questions: the first one went.
        markGone();
      }
      // A unit already present or being looked at only has its last-heard time refreshed by this
      // answer.
      if (present_ || looking_)
        return;
      looking_ = true;
      look_ = UnitLook{relaySerial, idByte, {}, {}, {}};
      // An ID byte above HighestUnitIdByte ends the look at once with a refusal, and no version is
      // asked.
      if (idByte > HighestUnitIdByte) {
        finishLook(QStringLiteral("Unit ID ") + hexOfFirstByte(QByteArray(1, char(idByte))) +
                   QStringLiteral(" hex is not a valid unit ID (00 to 7F)"));
        return;
      }
      ask(Asking::RelayVersion, serial::request::version(look_->relayAddress()));
      return;
    }
    case Asking::RelayVersion:
    case Asking::DisplayVersion: {
      if (type != serial::Command::Version || payload.size() != VersionReplySize)
        return;
      const bool relay = asking_ == Asking::RelayVersion;
      replyTimer_->stop();
      asking_ = Asking::Nothing;
      lastHeard_ = clock_.monotonicNow();
      const QString version = versionText(payload);
      (relay ? look_->relayVersion : look_->displayVersion) = version;
      // Each version must equal SupportedVersion exactly. A relay mismatch ends the look before
      // the display is asked.
      if (version != ProgramUnitRun::SupportedVersion) {
        finishLook((relay ? QStringLiteral("Relay") : QStringLiteral("Display")) + QStringLiteral(" firmware V") +
                   version + QStringLiteral(" not supported"));
        return;
      }
      if (relay)
        gapTimer_->start();
      else
        finishLook({});
      return;
    }
    case Asking::Nothing:
      return;
  }
}

void UnitWatch::askDisplayVersion() {
  if (!running_ || paused_ || !looking_)
    return;
  ask(Asking::DisplayVersion, serial::request::version(quint8(look_->relayAddress() + serial::address::DisplayOffset)));
}

void UnitWatch::onTimeout() {
  // asking_ is cleared even when stopped or paused, so no late time-out finds a question still
  // outstanding.
  const Asking was = std::exchange(asking_, Asking::Nothing);
  if (!running_ || paused_)
    return;
  switch (was) {
    case Asking::Identity:
      // Judged at the next tick, by how long since the unit was last heard.
      return;
    case Asking::RelayVersion:
      finishLook(QStringLiteral("Could not acquire relay version"));
      return;
    case Asking::DisplayVersion:
      finishLook(QStringLiteral("Could not acquire display version"));
      return;
    case Asking::Nothing:
      return;
  }
}

void UnitWatch::finishLook(const QString& refusal) {
  // A refused unit still counts as present: it is not looked at again until it has been marked
  // gone.
  looking_ = false;
  present_ = true;
  look_->refusal = refusal;
  qCDebug(lcWatch) << "unit" << look_->relaySerial << "arrived" << refusal;
  Q_EMIT arrived(*look_);
}

void UnitWatch::lineLost() {
  if (!running_)
    return;
  replyTimer_->stop();
  gapTimer_->stop();
  asking_ = Asking::Nothing;
  // markGone emits gone() only when a unit was present, so a look cut short by a lost line ends
  // without any signal.
  if (present_ || looking_)
    markGone();
}

void UnitWatch::markGone() {
  const bool was = present_;
  present_ = false;
  looking_ = false;
  look_.reset();
  if (was)
    Q_EMIT gone();
}

}  // namespace strovane

#include "moc_unit_watch.cpp"
