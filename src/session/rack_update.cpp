/*
 * Updates many Ethernet modules at once. start() listens for ListenFor at a time until every named
 * module is heard or FindTimeout passes. list() then builds one slot per module, each with its own
 * transfer and ModuleUpdate, and adds ended slots for names that matched none or several. launch()
 * keeps at most `parallel` updates under way; each finish calls it again. finish() runs once per
 * run, when nothing is left or on interrupt().
 */
#include "session/rack_update.h"

#include "ethernet/ethernet_monitor.h"
#include "platform/clock.h"
#include "platform/timer.h"

#include <algorithm>

namespace strovane {

using Result = ModuleUpdateState::Result;

RackUpdate::RackUpdate(EthernetMonitor& monitor, UdpEndpoint& programSocket, TimerFactory& timers, const Clock& clock,
                       QObject* parent)
    : QObject(parent),
      monitor_(monitor),
      programSocket_(programSocket),
      timers_(timers),
      clock_(clock),
      listenTimer_(timers.createSingleShot(EthernetModules::ListenFor)) {
  connect(listenTimer_.get(), &Timer::timeout, this, &RackUpdate::onListened);
}

RackUpdate::~RackUpdate() = default;

bool RackUpdate::start(const Request& request) {
  if (running_)
    return false;
  request_ = request;
  // For example, 0 becomes 1 and 50 becomes 32. Duplicate names are dropped so that one name
  // yields one slot. The slots of the run before are cleared here, while lastResults_ is kept.
  request_.parallel = std::clamp(request.parallel, 1, MostParallel);
  request_.modules.removeDuplicates();
  updates_.clear();
  listened_ = {};
  next_ = 0;
  running_ = true;
  listed_ = false;
  interrupted_ = false;
  startedAt_ = clock_.monotonicNow();
  listenTimer_->start(EthernetModules::ListenFor);
  Q_EMIT started();
  return true;
}

void RackUpdate::onListened() {
  listened_ += EthernetModules::ListenFor;
  // The list is final on the first tick where listened_ reaches FindTimeout.
  list(listened_ >= EthernetModules::FindTimeout);
}

// Named modules not yet heard are listened for again until FindTimeout; the rest are the run.
void RackUpdate::list(bool finalList) {
  const EthernetModules& heard = monitor_.modules();
  QList<std::pair<const ModuleInfo*, QString>> found;  // and the name it was asked by
  QList<QString> unknown;
  QList<QString> ambiguous;
  if (request_.modules.isEmpty()) {
    for (const ModuleInfo* m : heard.named({}))
      found.append({m, QString()});
  } else {
    for (const QString& name : request_.modules) {
      const QList<const ModuleInfo*> matches = heard.named(name);
      // One match is found; none goes to unknown, and several go to ambiguous.
      if (matches.size() == 1)
        found.append({matches.first(), name});
      else
        (matches.isEmpty() ? unknown : ambiguous).append(name);
    }
  }
  // Only unheard names make it listen again; names that several modules answer to are listed at
  // once.
  if (!unknown.isEmpty() && !finalList) {
    listenTimer_->start(EthernetModules::ListenFor);
    return;
  }
  QList<QHostAddress> taken;  // two names of one module update it once
  for (const auto& [m, name] : found) {
    // For example, an address and a MAC that name the same module give one slot, under the first
    // name.
    if (taken.contains(m->address))
      continue;
    taken.append(m->address);
    ModuleUpdateState state;
    state.module = *m;
    state.asked = name;
    state.plan = ModulePlan::program();
    add(std::move(state));
  }
  // Failed names get slots after the found modules, ended unstarted, so launch() skips them.
  for (const QString& name : unknown + ambiguous) {
    ModuleUpdateState state;
    state.asked = name;
    add(std::move(state));
    updates_.back().update->endUnstarted(unknown.contains(name) ? Result::NotFound : Result::SeveralAnswer);
  }
  listed_ = true;
  Q_EMIT modulesListed();
  launch();
}

void RackUpdate::add(ModuleUpdateState state) {
  // The lambdas capture this index; it stays valid until the next start() clears updates_.
  const int index = count();  // the list is complete before modulesListed(): a view resets on that
  Slot slot;
  // Each module gets a transfer of its own, all on the shared program socket.
  slot.transfer = std::make_unique<EthernetTransfer>(programSocket_, timers_, monitor_, QStringList(), clock_);
  slot.update = std::make_unique<ModuleUpdate>(monitor_, *slot.transfer, timers_, clock_, std::move(state));
  updates_.push_back(std::move(slot));
  ModuleUpdate* update = updates_.back().update.get();
  connect(update, &ModuleUpdate::changed, this, [this, index] { Q_EMIT moduleChanged(index); });
  connect(update, &ModuleUpdate::finished, this, [this, index] { onModuleFinished(index); });
}

void RackUpdate::launch() {
  if (interrupted_ || !running_)
    return;
  // Counts updates begun and not ended.
  int underWay = 0;
  for (const Slot& slot : updates_)
    if (slot.update->state().step != ModuleUpdateState::Step::Waiting && !slot.update->state().ended())
      ++underWay;
  // For example, with parallel 4 and six slots, slots 0–3 start now, and each finish starts one
  // more.
  while (underWay < request_.parallel && next_ < count()) {
    ModuleUpdate& update = *updates_[size_t(next_++)].update;
    if (update.state().ended())
      continue;
    update.start(request_.image);
    ++underWay;
  }
  // With no slots at all, or every one ended, the run finishes here.
  if (underWay == 0 && next_ >= count())
    finish();
}

void RackUpdate::onModuleFinished(int index) {
  const ModuleUpdateState& state = module(index);
  // Modules never found have a null address and leave no last result.
  if (!state.module.address.isNull())
    lastResults_.insert(state.module.address.toString(), state);
  if (!listed_)
    return;  // ended while the list was made (not found, several answer)
  Q_EMIT moduleFinished(index);
  launch();
}

void RackUpdate::interrupt() {
  if (!running_)
    return;
  // Set first, so launch() begins nothing new when interrupted updates report finished.
  interrupted_ = true;
  listenTimer_->stop();
  for (const Slot& slot : updates_)
    slot.update->interrupt();
  // Views waiting for the list still get one, even if it is partial.
  if (!listed_) {
    listed_ = true;
    Q_EMIT modulesListed();
  }
  finish();
}

void RackUpdate::finish() {
  if (!running_)
    return;
  running_ = false;
  // The duration counts from start(), so the listening time is included.
  took_ = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - startedAt_);
  Q_EMIT finished();
}

int RackUpdate::succeeded() const {
  return int(std::count_if(updates_.begin(), updates_.end(), [](const Slot& s) { return s.update->state().succeeded(); }));
}

QList<ModuleUpdateState> RackUpdate::leftCaptured() const {
  QList<ModuleUpdateState> left;
  for (const Slot& slot : updates_)
    if (slot.update->state().leftCaptured)
      left.append(slot.update->state());
  return left;
}

int RackUpdate::ended() const {
  return int(std::count_if(updates_.begin(), updates_.end(), [](const Slot& s) { return s.update->state().ended(); }));
}

// The pointer refers into lastResults_, so an insert by a later module finish may invalidate it.
const ModuleUpdateState* RackUpdate::lastResult(const QHostAddress& address) const {
  const auto found = lastResults_.constFind(address.toString());
  return found == lastResults_.constEnd() ? nullptr : &found.value();
}

}  // namespace strovane

#include "moc_rack_update.cpp"
