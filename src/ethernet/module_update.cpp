/*
 * Takes one module through the steps of its plan, in order: capture, new address, image, release.
 * The capture, address and release steps are driven by the monitor's status rounds through
 * statusAnswered(). Each of those steps resends its request once per round and is bounded by the
 * one timer timeout_. The image step is handed to EthernetTransfer and resumes in
 * onTransferFinished(). nextAfter() picks the following step from the order of the Step values,
 * and end() is the only exit, setting Ended and emitting changed() then finished().
 */
#include "ethernet/module_update.h"

#include "ethernet/datagrams.h"
#include "ethernet/ethernet_protocol.h"
#include "ethernet/ethernet_monitor.h"
#include "platform/clock.h"
#include "platform/timer.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcModuleUpdate, "strovane.ethernet.update", QtInfoMsg)

namespace strovane {

using Step = ModuleUpdateState::Step;
using Result = ModuleUpdateState::Result;

ModuleUpdate::ModuleUpdate(EthernetMonitor& monitor, EthernetTransfer& transfer, TimerFactory& timers,
                           const Clock& clock, ModuleUpdateState state, QObject* parent)
    : QObject(parent),
      monitor_(monitor),
      transfer_(transfer),
      clock_(clock),
      timeout_(timers.createSingleShot(ActionTimeout)),
      state_(std::move(state)) {
  connect(timeout_.get(), &Timer::timeout, this, &ModuleUpdate::onTimeout);
  connect(&monitor_, &EthernetMonitor::statusAnswered, this, &ModuleUpdate::onStatusAnswered);
  connect(&transfer_, &EthernetTransfer::finished, this, &ModuleUpdate::onTransferFinished);
  // The transfer's progress is taken only while this update is in its Sending step.
  connect(&transfer_, &EthernetTransfer::progress, this, [this](int sent, int total) {
    if (state_.step != Step::Sending)
      return;
    state_.sent = sent;
    state_.total = total;
    Q_EMIT changed();
  });
}

ModuleUpdate::~ModuleUpdate() = default;

void ModuleUpdate::start(const QByteArray& image) {
  // An update starts at most once, from Waiting.
  if (state_.step != Step::Waiting)
    return;
  image_ = image;
  startedAt_ = clock_.monotonicNow();
  // The module is refreshed first, so the check for a shared identity sees its latest details.
  refreshModule();
  if (sharedIdentity())
    return;
  // A plan with no capture goes on as if a capture had just been taken.
  if (state_.plan.capture)
    capture();
  else
    nextAfter(Step::Capturing);
}

void ModuleUpdate::enter(Step step, std::chrono::milliseconds timeout) {
  state_.step = step;
  // A round of -1 makes the first status round after entering count as new, so the step's request
  // goes out on that round.
  lastRound_ = -1;
  // A zero timeout (the Sending step) stops the timer, leaving the transfer's own time-out to end
  // the step.
  if (timeout.count() > 0)
    timeout_->start(timeout);
  else
    timeout_->stop();
  Q_EMIT changed();
}

void ModuleUpdate::capture() {
  // A plan that captures counts its tries here, so the retry from the capture makes tries 2.
  // Otherwise send() counts them.
  if (state_.plan.send)
    ++state_.tries;
  state_.sent = 0;
  enter(Step::Capturing, ActionTimeout);
  // The details already held may show the module captured, or may let the request go out now
  // without waiting for the next round.
  statusAnswered();  // a module captured already goes straight on
}

// The plan's next step after `done`, the step just taken (Capturing too for a plan that captures nothing).
void ModuleUpdate::nextAfter(Step done) {
  const ModulePlan& plan = state_.plan;
  // Relies on the order Capturing < Addressing < Sending < Releasing. For example, done =
  // Capturing with no address in the plan and send set leads to send().
  if (done < Step::Addressing && plan.address)
    address();
  else if (done < Step::Sending && plan.send)
    send();
  else if (done < Step::Releasing && plan.release)
    release();
  else
    end(Result::Done);
}

void ModuleUpdate::address() {
  enter(Step::Addressing, ActionTimeout);
  statusAnswered();
}

void ModuleUpdate::send() {
  if (!state_.plan.capture)
    ++state_.tries;
  enter(Step::Sending, {});
  // Sending was entered first, so the synchronous NotStarted outcome passes the step check in
  // onTransferFinished() and ends the update as NoBootloader.
  transfer_.send(state_.module.target(), image_);  // no bootloader to send to: it ends at once
}

void ModuleUpdate::release() {
  const ModuleInfo& module = state_.module;
  // A release-only plan whose module already runs ends as Done without sending a release.
  if (!state_.plan.send && !state_.plan.capture && module.bootloaderAnswers && module.bootState == BootState::Running) {
    state_.wasRunning = true;
    end(Result::Done);
    return;
  }
  enter(Step::Releasing, ActionTimeout);
  statusAnswered();
}

void ModuleUpdate::refreshModule() {
  const EthernetModules& modules = monitor_.modules();
  // The module is looked up first by its bootloader identity, then by address. If neither matches,
  // the details held before are kept.
  if (const ModuleInfo* same = modules.withIdentity(state_.module.bootloaderId)) {
    state_.module = *same;
    return;
  }
  for (const ModuleInfo& m : modules.list())
    if (m.address == state_.module.address) {
      state_.module = m;
      return;
    }
}

// Nothing goes to a module whose identity another module present answers with: it would reach both.
bool ModuleUpdate::sharedIdentity() {
  if (!state_.module.sharesIdentity)
    return false;
  for (const ModuleInfo& m : monitor_.modules().list())
    if (!m.gone && m.bootloaderId == state_.module.bootloaderId && m.address != state_.module.address) {
      state_.sharedWith = m;
      break;
    }
  end(Result::SharedIdentity);
  return true;
}

void ModuleUpdate::sendToModule(const QByteArray& datagram) {
  monitor_.sendToBootloader(monitor_.statusEndpoint(), datagram, state_.module.target());
}

void ModuleUpdate::onStatusAnswered(const QByteArray& identity) {
  // A module with no known identity yet takes any identity's answer; statusAnswered() then waits
  // for an identity of its own.
  if (!state_.module.bootloaderId.isEmpty() && identity != state_.module.bootloaderId)
    return;
  statusAnswered();
}

// Each status round of its module: what was asked and not yet seen in its answers is asked again, since a datagram
// may be lost on the way.
void ModuleUpdate::statusAnswered() {
  if (state_.step != Step::Capturing && state_.step != Step::Addressing && state_.step != Step::Releasing)
    return;
  refreshModule();
  const ModuleInfo& module = state_.module;
  if (!module.bootloaderAnswers || module.bootloaderId.isEmpty())
    return;
  if (sharedIdentity())
    return;
  // A second call within the same round sends nothing more, for example the round answer that
  // follows the direct call in capture().
  const bool newRound = monitor_.statusRound() != lastRound_;
  if (newRound)
    lastRound_ = monitor_.statusRound();
  switch (state_.step) {
    case Step::Capturing:
      if (module.captured()) {
        nextAfter(Step::Capturing);
        return;
      }
      if (newRound)
        for (int i = 0; i < ethernet::CaptureRepeats; ++i)
          sendToModule(ethernet::capture(module.bootloaderId));
      return;
    case Step::Addressing:
      if (module.bootloaderIp == *state_.plan.address) {
        nextAfter(Step::Addressing);
        return;
      }
      if (newRound)
        monitor_.sendToBootloader(transfer_.programEndpoint(),
                                  ethernet::setIp(module.bootloaderId, transfer_.sequenceNumber(), *state_.plan.address),
                                  module.target());
      return;
    case Step::Releasing:
      if (module.bootState == BootState::Running) {
        end(Result::Done);
        return;
      }
      if (newRound)
        sendToModule(ethernet::release(module.bootloaderId));
      return;
    case Step::Waiting:
    case Step::Sending:
    case Step::Ended:
      return;
  }
}

void ModuleUpdate::onTransferFinished(const TransferOutcome& outcome) {
  if (state_.step != Step::Sending)
    return;
  state_.transfer = outcome;
  state_.total = outcome.totalBlocks;
  if (outcome.completed) {
    state_.sent = outcome.totalBlocks;
    nextAfter(Step::Sending);
    return;
  }
  state_.sent = outcome.block;
  // NotStarted means nothing was sent, so the module is not assumed captured.
  if (outcome.stop == TransferOutcome::Stop::NotStarted) {  // nothing went: no bootloader had answered
    end(Result::NoBootloader);
    return;
  }
  state_.leftCaptured = true;
  // interrupt() sets this flag before it stops the transfer, so the stop lands here as
  // Interrupted.
  if (interrupted_) {
    end(Result::Interrupted);
    return;
  }
  qCInfo(lcModuleUpdate).noquote() << state_.module.address.toString() << "fell silent at block" << outcome.block << "of"
                                   << outcome.totalBlocks << "on try" << state_.tries;
  // With Tries = 2, the first stop finds tries at 1 and captures again; the second finds tries at
  // 2 and ends the update.
  if (state_.plan.capture && state_.tries < Tries) {
    capture();
    return;
  }
  end(Result::NoAcknowledgement);
}

void ModuleUpdate::onTimeout() {
  refreshModule();
  state_.waited = ActionTimeout;
  switch (state_.step) {
    case Step::Capturing:
      // Tells a bootloader that answered but refused the capture apart from one that never
      // answered.
      state_.bootloaderAnswered = state_.module.bootloaderAnswers;
      state_.leftCaptured = false;
      end(Result::NotCaptured);
      return;
    case Step::Addressing:
      state_.leftCaptured = state_.module.captured();
      end(Result::AddressNotTaken);
      return;
    case Step::Releasing:
      state_.leftCaptured = true;
      end(Result::NotReleased);
      return;
    case Step::Waiting:
    case Step::Sending:
    case Step::Ended:
      return;
  }
}

void ModuleUpdate::interrupt() {
  if (state_.ended())
    return;
  interrupted_ = true;
  refreshModule();
  switch (state_.step) {
    case Step::Sending:
      // Returns without calling end(); onTransferFinished() ends the update, with interrupted_
      // already set.
      transfer_.interrupt();  // ends through onTransferFinished
      return;
    case Step::Capturing:
    case Step::Addressing:
      state_.leftCaptured = state_.module.captured();
      break;
    case Step::Releasing:
      // The module counts as captured unless its answers already show it running.
      state_.leftCaptured = state_.module.bootState != BootState::Running;
      break;
    case Step::Waiting:
    case Step::Ended:
      break;
  }
  end(Result::Interrupted);
}

void ModuleUpdate::endUnstarted(Result result) {
  // Only an update that has not begun can be ended this way.
  if (state_.step == Step::Waiting)
    end(result);
}

void ModuleUpdate::end(Result result) {
  timeout_->stop();
  image_.clear();
  // A retry that succeeds clears what the failed first try left behind.
  if (result == Result::Done) {  // after a first try that failed
    state_.leftCaptured = false;
    state_.transfer.title.clear();
    state_.transfer.text.clear();
  }
  state_.result = result;
  state_.step = Step::Ended;
  // An update ended unstarted has no start time, so its took value stays 0.
  if (startedAt_)
    state_.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - *startedAt_);
  Q_EMIT changed();
  Q_EMIT finished();
}

}  // namespace strovane

#include "moc_module_update.cpp"
