/*
 * Runs one serial port's slot: it owns the port and builds on it the link, port selection, unit
 * run, claimed run, unit watch and reopen timer. Phase and text live in state_, and each set()
 * emits changed(). start opens the port and the watch looks for a unit; arrival is refused here or
 * passed to the Station, which answers with run, runNext or refuse. The claimed run ends through
 * onEnded, then afterRun reopens the port so the watch sees the unit go and onGone returns to
 * Waiting. stop interrupts a run and ends in finishStopping, from onEnded when a run was under
 * way.
 */
#include "session/station_slot.h"

#include "platform/line_settings.h"
#include "platform/serial_port.h"
#include "platform/timer.h"

#include <QDateTime>

namespace strovane {

// These lowercase names are what the store is shown; a value outside the switch gives an empty
// string.
QString slotPhaseName(SlotState::Phase phase) {
  switch (phase) {
    case SlotState::Phase::Stopped:
      return QStringLiteral("stopped");
    case SlotState::Phase::NoPort:
      return QStringLiteral("no_port");
    case SlotState::Phase::Waiting:
      return QStringLiteral("waiting");
    case SlotState::Phase::Claiming:
      return QStringLiteral("claiming");
    case SlotState::Phase::Running:
      return QStringLiteral("running");
    case SlotState::Phase::Passed:
      return QStringLiteral("passed");
    case SlotState::Phase::Failed:
      return QStringLiteral("failed");
    case SlotState::Phase::Refused:
      return QStringLiteral("refused");
    case SlotState::Phase::Unplugged:
      return QStringLiteral("unplugged");
  }
  return {};
}

// link_ and ports_ use *port_ and run_ uses both, so each is built from members initialized before
// it.
StationSlot::StationSlot(const QString& devicePath, std::unique_ptr<SerialPort> port, const SlotParts& parts,
                         QObject* parent)
    : QObject(parent),
      port_(std::move(port)),
      link_(*port_, parts.pause, diagnostics_, owner_),
      ports_(*port_, parts.catalog, diagnostics_, owner_),
      run_(link_, *port_, owner_, ports_, parts.timers, parts.clock, parts.files),
      claimedRun_(run_, parts.store, parts.timers, parts.clock),
      watch_([this](const QByteArray& request) { return link_.send(LineUser::Technician, request); }, parts.timers,
             parts.clock),
      reopenTimer_(parts.timers.createSingleShot(ReopenEvery)) {
  state_.port = devicePath;
  // Every reply goes both to the run and to the watch; each decides whether it concerns it.
  connect(&link_, &SerialLink::replyReceived, this, [this](const QByteArray& payload) {
    run_.onReply(payload);
    watch_.onReply(payload);
  });
  connect(port_.get(), &SerialPort::vanished, this, &StationSlot::onVanished);
  connect(&watch_, &UnitWatch::arrived, this, &StationSlot::onArrived);
  connect(&watch_, &UnitWatch::gone, this, &StationSlot::onGone);
  connect(reopenTimer_.get(), &Timer::timeout, this, &StationSlot::openPort);
  // Each new step puts the slot in Running with that step.
  connect(&run_, &ProgramUnitRun::stepStarted, this, [this](RunStep step) {
    state_.step = step;
    set(SlotState::Phase::Running);
  });
  connect(&run_, &ProgramUnitRun::stepEnded, this, [this](RunStep, bool, const UnitFacts& facts) {
    if (!facts.relaySerial.isEmpty())
      state_.relaySerial = facts.relaySerial;
  });
  connect(&run_, &ProgramUnitRun::lineShown, this, &StationSlot::lineShown);
  // A unit programmed is a PASS at once; where its result went (the store, or the journal) follows with ended().
  connect(&run_, &ProgramUnitRun::finished, this, [this](const RunOutcome& outcome) {
    // Only a completed run is shown here, at once; a failed one is shown when the claimed run
    // ends.
    if (!outcome.completed)
      return;
    state_.record = outcome.recordNumber;
    state_.relaySerial = outcome.unit.relaySerial;
    state_.step = outcome.stoppedAt;
    leftPartOfRecord_ = false;
    set(SlotState::Phase::Passed, outcome.unit.humanSerial);
  });
  connect(&claimedRun_, &ClaimedRun::ended, this, &StationSlot::onEnded);
  connect(&claimedRun_, &ClaimedRun::runStarting, this, [this](const RunRequest& request) {
    state_.record = request.recordNumber;
    state_.instance = request.record.rows[production::Instance].value;
  });
}

StationSlot::~StationSlot() = default;

void StationSlot::start() {
  // Only a Stopped slot starts; start clears what the previous stop left shown.
  if (state_.phase != SlotState::Phase::Stopped)
    return;
  state_.stopping = false;
  state_.lastResult.reset();
  leftPartOfRecord_ = false;
  openPort();
}

void StationSlot::openPort() {
  // Neither a run nor a stop lets the port reopen, so a reopen timer firing then does nothing.
  if (state_.stopping || state_.busy())
    return;
  ports_.setLineSpeed(LineUser::Technician, LineSettings::Fast);
  const OpenResult opened = ports_.openFor(LineUser::Technician, state_.port);
  // A failed open shows NoPort with the port's message and tries again after ReopenEvery.
  if (!opened.ok()) {
    watch_.stop();
    set(SlotState::Phase::NoPort, opened.message);
    reopenTimer_->start();
    return;
  }
  // A fresh start or recovered port starts watching anew; after a run the paused watch resumes to
  // see the unit leave.
  if (state_.phase == SlotState::Phase::NoPort || state_.phase == SlotState::Phase::Stopped) {
    set(SlotState::Phase::Waiting);
    watch_.start();
  } else {
    watch_.resume();
  }
}

void StationSlot::onVanished() {
  // The watch always hears of the loss; the slot itself changes only when no run is under way and
  // it is not stopping.
  watch_.lineLost();
  // A run meets the port's loss itself, and ends; afterwards the port is tried again.
  if (!state_.busy() && !state_.stopping) {
    watch_.stop();
    set(SlotState::Phase::NoPort, QStringLiteral("The serial port went away (unplugged, or switched off)."));
    reopenTimer_->start();
  }
}

void StationSlot::onArrived(const UnitLook& look) {
  state_.relaySerial = look.relaySerial;
  // A new unit clears the previous unit's record, Instance and programmed record.
  state_.record = 0;
  state_.instance.clear();
  state_.programmedRecord = 0;
  lastEnd_.reset();
  leftPartOfRecord_ = false;
  // A unit whose look the watch refused never reaches the Station.
  if (!look.refusal.isEmpty()) {
    refuse(look.refusal);
    return;
  }
  Q_EMIT arrived(look);
}

void StationSlot::onGone() {
  // Only result phases react to the unit leaving: a unit that holds part of its record leaves the
  // slot Unplugged, text kept; otherwise the slot clears and waits.
  switch (state_.phase) {
    case SlotState::Phase::Passed:
    case SlotState::Phase::Failed:
    case SlotState::Phase::Refused:
      if (leftPartOfRecord_) {
        set(SlotState::Phase::Unplugged, state_.text);
        return;
      }
      state_.relaySerial.clear();
      state_.record = 0;
      state_.instance.clear();
      set(SlotState::Phase::Waiting);
      return;
    case SlotState::Phase::Stopped:
    case SlotState::Phase::NoPort:
    case SlotState::Phase::Waiting:
    case SlotState::Phase::Claiming:
    case SlotState::Phase::Running:
    case SlotState::Phase::Unplugged:
      return;
  }
}

void StationSlot::run(const RunRequest& request, bool rework) {
  // The request is copied so the run gets this slot's port path.
  RunRequest onThisPort = request;
  onThisPort.devicePath = state_.port;
  state_.record = request.recordNumber;
  state_.instance = request.record.rows[production::Instance].value;
  state_.step = RunStep::Start;
  // The watch pauses for the run; if the claimed run cannot start, refuse goes through afterRun
  // and reopens the port.
  watch_.pause();
  set(SlotState::Phase::Claiming);
  if (!claimedRun_.start(onThisPort, rework))
    refuse(QStringLiteral("The run could not be started."));
}

void StationSlot::runNext(const QList<RunRequest>& choices) {
  QList<RunRequest> onThisPort = choices;
  for (RunRequest& request : onThisPort)
    request.devicePath = state_.port;
  state_.record = 0;
  state_.instance.clear();
  state_.step = RunStep::Start;
  watch_.pause();
  set(SlotState::Phase::Claiming);
  if (!claimedRun_.startNext(onThisPort))
    refuse(QStringLiteral("No record passes its checks."));
}

// Every refusal goes through afterRun, so the port reopens or a pending stop finishes.
void StationSlot::refuse(const QString& why, int programmedRecord) {
  state_.programmedRecord = programmedRecord;
  set(SlotState::Phase::Refused, why);
  afterRun();
}

void StationSlot::onEnded(const ClaimedRunEnd& end) {
  lastEnd_ = end;
  switch (end.kind) {
    case ClaimedRunEnd::Kind::Refused:
      state_.record = end.claim.number;
      set(SlotState::Phase::Refused, refusalText(end.claim, state_.instance, QDateTime::currentDateTime()));
      break;
    case ClaimedRunEnd::Kind::StoppedBeforeRun:
      set(SlotState::Phase::Refused, QStringLiteral("Stopped before the run began: nothing was sent to the unit."));
      break;
    case ClaimedRunEnd::Kind::Ran: {
      const RunOutcome& outcome = end.run;
      state_.record = outcome.recordNumber;
      if (!outcome.unit.relaySerial.isEmpty())
        state_.relaySerial = outcome.unit.relaySerial;
      // A unit that heard its identity but was not programmed holds part of a record, which keeps
      // it Unplugged when it leaves.
      leftPartOfRecord_ = outcome.identitySent && !outcome.unitProgrammed;
      state_.step = outcome.stoppedAt;
      const std::optional<WriteOutcome> written = end.written;
      // A conflict outranks completion, and a failure outranks how a completed result was written.
      if (written == WriteOutcome::Conflict || written == WriteOutcome::ConflictUnknown) {
        // The unit holds the record, and so may another: the slot shows it as a failure someone must look at.
        set(SlotState::Phase::Failed, conflictText(*written));
      } else if (!outcome.completed) {
        set(SlotState::Phase::Failed, outcome.text);
      } else if (written == WriteOutcome::Journaled || written == WriteOutcome::Lost) {
        set(SlotState::Phase::Passed, outcome.unit.humanSerial + QStringLiteral(" (") +
                                          (written == WriteOutcome::Journaled
                                               ? QStringLiteral("the result waits in this bench's journal")
                                               : QStringLiteral("the result could not be written: ") + end.problem) +
                                          QLatin1Char(')'));
      } else if (state_.phase != SlotState::Phase::Passed) {
        set(SlotState::Phase::Passed, outcome.unit.humanSerial);
      }
      break;
    }
  }
  // ended() goes out before afterRun, so the Station counts the run before the port reopens or the
  // stop finishes.
  Q_EMIT ended(end);
  afterRun();
}

// The run has closed its port: the slot opens it again to see the unit go.
void StationSlot::afterRun() {
  if (state_.stopping) {
    finishStopping();
    return;
  }
  openPort();
}

void StationSlot::stop() {
  if (state_.phase == SlotState::Phase::Stopped)
    return;
  state_.stopping = true;
  reopenTimer_->stop();
  watch_.stop();
  // A run or result write under way is interrupted, and the stop completes later through onEnded
  // and afterRun.
  if (claimedRun_.busy() || claimedRun_.writingResult()) {
    claimedRun_.interrupt();  // ends through onEnded
    Q_EMIT changed();
    return;
  }
  finishStopping();
}

void StationSlot::finishStopping() {
  reopenTimer_->stop();
  watch_.stop();
  ports_.releasePort(LineUser::Technician);
  state_.stopping = false;
  // What the slot last showed stays readable in the report: a stopped slot keeps its unit and its result.
  const bool showsResult = state_.phase == SlotState::Phase::Passed || state_.phase == SlotState::Phase::Failed ||
                           state_.phase == SlotState::Phase::Refused || state_.phase == SlotState::Phase::Unplugged;
  // lastResult keeps the result phase a stopped slot last showed; other phases leave none and
  // clear the text.
  state_.lastResult = showsResult ? std::optional<SlotState::Phase>(state_.phase) : std::nullopt;
  if (!showsResult)
    state_.text.clear();
  // The phase is set directly, not through set(), so a result's text stays with it.
  state_.phase = SlotState::Phase::Stopped;
  Q_EMIT changed();
  Q_EMIT stopped();
}

void StationSlot::set(SlotState::Phase phase, const QString& text) {
  state_.phase = phase;
  state_.text = text;
  Q_EMIT changed();
}

}  // namespace strovane

#include "moc_station_slot.cpp"
