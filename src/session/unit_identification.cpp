/*
 * Polls a unit until both of its processors have identified themselves or AnswerTimeout runs out,
 * then reports the outcome once the port has been released. start() arms the timer and starts
 * polling, and every panels change runs check(). Whichever of check() and timedOut() settles first
 * calls end(), which records the outcome and starts PortRelease. finished() then comes from the
 * release's closed signal. interrupt() instead closes the port itself and emits finished() at
 * once. running_ stops a later closed signal from emitting a second finished().
 */
#include "session/unit_identification.h"

#include "platform/timer.h"
#include "serial/panel_commands.h"
#include "serial/port_selection.h"
#include "session/port_release.h"

namespace strovane {

namespace {
bool heard(const PanelState& panel) { return panel.mode != ProcessorMode::Unknown; }
}  // namespace

UnitIdentification::UnitIdentification(ProcessorPanels& panels, PanelCommands& commands, PortRelease& release,
                                       PortSelection& ports, TimerFactory& timers, QObject* parent)
    : QObject(parent),
      panels_(panels),
      commands_(commands),
      release_(release),
      ports_(ports),
      answerTimeout_(timers.createSingleShot(AnswerTimeout)) {
  connect(answerTimeout_.get(), &Timer::timeout, this, &UnitIdentification::timedOut);
  connect(&panels_, &ProcessorPanels::changed, this, &UnitIdentification::check);
  connect(&release_, &PortRelease::closed, this, [this] {
    // A close while no identification is running emits nothing.
    if (!running_)
      return;
    running_ = false;
    Q_EMIT finished(outcome_);
  });
}

UnitIdentification::~UnitIdentification() = default;

void UnitIdentification::start() {
  if (running_)
    return;
  running_ = true;
  outcome_ = {};
  answerTimeout_->start();
  commands_.startPolling();
}

// The relay counts as known once its version is (it is asked for by itself once the relay runs).
void UnitIdentification::check() {
  // Once end() has stopped the timer, panel changes that arrive during the release leave the
  // outcome as it is.
  if (!running_ || !answerTimeout_->isActive())
    return;
  const PanelState& relay = panels_.relay();
  const PanelState& display = panels_.display();
  // A relay in its bootloader counts at once, but a running relay counts only after its version
  // has come in.
  const bool relayKnown = relay.mode == ProcessorMode::Bootloader || (relay.mode == ProcessorMode::Running && relay.versionKnown());
  if (relayKnown && heard(display))
    end(Ending::Identified);
}

void UnitIdentification::timedOut() {
  outcome_.waited = AnswerTimeout;
  const bool relay = heard(panels_.relay());
  const bool display = heard(panels_.display());
  if (!relay && !display)
    end(Ending::NoAnswer);
  else  // the relay heard but its version not: it is the relay that did not answer
    end(Ending::OneSilent, relay && !display ? Processor::Display : Processor::Relay);
}

void UnitIdentification::end(Ending ending, Processor silent) {
  answerTimeout_->stop();
  outcome_.ending = ending;
  outcome_.silent = silent;
  outcome_.relay = panels_.relay();
  outcome_.display = panels_.display();
  outcome_.ids = panels_.ids();
  // running_ stays true until the port is closed, so interrupt() can still cut the release short.
  release_.start(true);  // finished() once the port is closed
}

void UnitIdentification::interrupt() {
  if (!running_)
    return;
  answerTimeout_->stop();
  running_ = false;
  // The port is closed directly and not through PortRelease, so finished() does not wait for a
  // release.
  ports_.closePort();
  outcome_.ending = Ending::Interrupted;
  Q_EMIT finished(outcome_);
}

}  // namespace strovane

#include "moc_unit_identification.cpp"
