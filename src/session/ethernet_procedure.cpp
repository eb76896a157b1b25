/*
 * Finds one Ethernet module and runs one ModuleUpdate on it, reporting a single Outcome through
 * finished(). For every action but SendToChosen, start() arms the listen timer, and each tick of
 * onListened() asks the monitor which modules match the name: several end SeveralAnswer, none
 * listen again, one goes to run(). run() builds the ModuleUpdate, relays its changes as progress()
 * and stepChanged(), and copies its final state into outcome_. running_ and outcome_ belong to the
 * action under way; end() and the update's finished() both clear running_.
 */
#include "session/ethernet_procedure.h"

#include "ethernet/ethernet_monitor.h"
#include "ethernet/ethernet_transfer.h"
#include "platform/timer.h"

namespace strovane {

namespace {
// SendToChosen leaves the switch and shares the sendOnly() plan placed after it.
ModulePlan planOf(const EthernetProcedure::Request& request) {
  switch (request.action) {
    case EthernetProcedure::Action::Capture:
      return ModulePlan::captureOnly();
    case EthernetProcedure::Action::SetAddress:
      return ModulePlan::newAddress(request.address);
    case EthernetProcedure::Action::Program:
      return ModulePlan::program();
    case EthernetProcedure::Action::Release:
      return ModulePlan::releaseOnly();
    case EthernetProcedure::Action::SendToChosen:
      break;
  }
  return ModulePlan::sendOnly();
}
}  // namespace

EthernetProcedure::EthernetProcedure(EthernetMonitor& monitor, EthernetTransfer& transfer, TimerFactory& timers,
                                     const Clock& clock, QObject* parent)
    : QObject(parent),
      monitor_(monitor),
      transfer_(transfer),
      timers_(timers),
      clock_(clock),
      listenTimer_(timers.createSingleShot(EthernetModules::ListenFor)) {
  connect(listenTimer_.get(), &Timer::timeout, this, &EthernetProcedure::onListened);
}

EthernetProcedure::~EthernetProcedure() = default;

bool EthernetProcedure::start(const Request& request) {
  // Nothing is reset when refused, so the outcome of the action under way stays intact.
  if (running_ || transfer_.running())
    return false;
  request_ = request;
  outcome_ = {};
  outcome_.action = request.action;
  outcome_.update.plan = planOf(request);
  outcome_.update.asked = request.module;
  running_ = true;
  // No listening here: the monitor's chosen module is used as it stands, and with none chosen the
  // update gets an empty ModuleInfo.
  if (request.action == Action::SendToChosen) {
    const ModuleInfo* chosen = monitor_.modules().chosen();
    run(chosen ? *chosen : ModuleInfo{});
    return true;
  }
  listenTimer_->start(EthernetModules::ListenFor);
  return true;
}

// Modules heard within ListenFor are the ones to choose from; one named and not yet heard is listened for again,
// until FindTimeout.
void EthernetProcedure::onListened() {
  // After n ticks, waited is n × ListenFor, and the search ends NotFound on the first tick where
  // that reaches FindTimeout.
  outcome_.waited += EthernetModules::ListenFor;
  const QList<const ModuleInfo*> found = monitor_.modules().named(request_.module);
  if (found.size() > 1) {
    for (const ModuleInfo* m : found)
      outcome_.candidates.append(*m);
    end(ModuleUpdateState::Result::SeveralAnswer);
    return;
  }
  if (found.isEmpty()) {
    if (outcome_.waited < EthernetModules::FindTimeout)
      listenTimer_->start(EthernetModules::ListenFor);
    else
      end(ModuleUpdateState::Result::NotFound);
    return;
  }
  // Exactly one module answers to the name.
  Q_EMIT moduleFound(*found.first());
  run(*found.first());
}

void EthernetProcedure::run(const ModuleInfo& module) {
  // The plan and the name asked by, set in start(), become the update's starting state.
  ModuleUpdateState state = outcome_.update;
  state.module = module;
  update_ = std::make_unique<ModuleUpdate>(monitor_, transfer_, timers_, clock_, std::move(state));
  connect(update_.get(), &ModuleUpdate::changed, this, [this] {
    const ModuleUpdateState& now = update_->state();
    if (now.step == ModuleUpdateState::Step::Sending && now.sent > 0)
      Q_EMIT progress(now.sent, now.total);
    // The ended step is not reported here; finished() carries it, and step_ goes back to Waiting
    // there so the next action reports its first step.
    if (now.step != step_ && !now.ended()) {
      step_ = now.step;
      Q_EMIT stepChanged(step_);
    }
  });
  connect(update_.get(), &ModuleUpdate::finished, this, [this] {
    outcome_.update = update_->state();
    update_.release()->deleteLater();  // it is the sender
    running_ = false;
    step_ = ModuleUpdateState::Step::Waiting;
    Q_EMIT finished(outcome_);
  });
  update_->start(request_.image);
}

void EthernetProcedure::interrupt() {
  if (!running_)
    return;
  // While listening there is no update yet, so the action ends here directly.
  if (update_) {
    update_->interrupt();  // ends through its finished()
    return;
  }
  end(ModuleUpdateState::Result::Interrupted);
}

void EthernetProcedure::end(ModuleUpdateState::Result result) {
  // Stopping the timer keeps a pending tick from calling onListened() after the outcome has gone
  // out.
  listenTimer_->stop();
  outcome_.update.result = result;
  outcome_.update.step = ModuleUpdateState::Step::Ended;
  running_ = false;
  Q_EMIT finished(outcome_);
}

}  // namespace strovane

#include "moc_ethernet_procedure.cpp"
