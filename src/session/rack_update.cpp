#include "session/rack_update.h"

#include "platform/timer.h"
#include "session/unit_session.h"

#include <algorithm>

namespace strovane {

using Result = ModuleUpdateState::Result;

RackUpdate::RackUpdate(UnitSession& session, QObject* parent)
    : QObject(parent), session_(session), listenTimer_(session.platform.timers.createSingleShot(ListenFor)) {
  connect(listenTimer_.get(), &Timer::timeout, this, &RackUpdate::onListened);
  connect(&session_.ethernet, &EthernetMonitor::statusAnswered, this, &RackUpdate::onStatusAnswered);
}

RackUpdate::~RackUpdate() = default;

bool RackUpdate::start(const Request& request) {
  if (running_)
    return false;
  request_ = request;
  request_.parallel = std::clamp(request.parallel, 1, MostParallel);
  request_.modules.removeDuplicates();
  updates_.clear();
  listened_ = {};
  next_ = 0;
  running_ = true;
  listed_ = false;
  interrupted_ = false;
  startedAt_ = session_.platform.clock.monotonicNow();
  // The window's automatic capture would take the chosen module again once it is released.
  if (session_.bootloader.captureOn())
    session_.bootloader.toggleCapture();
  listenTimer_->start(ListenFor);
  Q_EMIT started();
  return true;
}

void RackUpdate::onListened() {
  listened_ += ListenFor;
  list(listened_ >= FindTimeout);
}

// Named modules not yet heard are listened for again until FindTimeout; the rest are the run.
void RackUpdate::list(bool finalList) {
  const QList<ModuleInfo>& heard = session_.ethernet.modules().list();
  QList<std::pair<const ModuleInfo*, QString>> found;  // and the name it was asked by
  QList<QString> unknown;
  QList<QString> ambiguous;
  if (request_.modules.isEmpty()) {
    for (const ModuleInfo& m : heard)
      if (!m.gone)
        found.append({&m, QString()});
  } else {
    for (const QString& name : request_.modules) {
      QList<const ModuleInfo*> matches;
      for (const ModuleInfo& m : heard)
        if (!m.gone && m.knownAs(name))
          matches.append(&m);
      if (matches.size() == 1)
        found.append({matches.first(), name});
      else
        (matches.isEmpty() ? unknown : ambiguous).append(name);
    }
  }
  if (!unknown.isEmpty() && !finalList) {
    listenTimer_->start(ListenFor);
    return;
  }
  QList<QHostAddress> taken;  // two names of one module update it once
  for (const auto& [m, name] : found) {
    if (taken.contains(m->address))
      continue;
    taken.append(m->address);
    ModuleUpdateState state;
    state.module = *m;
    state.asked = name;
    add(std::move(state));
  }
  for (const QString& name : unknown + ambiguous) {
    ModuleUpdateState state;
    state.asked = name;
    add(std::move(state));
    updates_.back()->endUnstarted(unknown.contains(name) ? Result::NotFound : Result::SeveralAnswer);
  }
  listed_ = true;
  Q_EMIT modulesListed();
  launch();
}

void RackUpdate::add(ModuleUpdateState state) {
  const int index = count();  // the list is complete before modulesListed(): a view resets on that
  updates_.push_back(std::make_unique<ModuleUpdate>(session_.ethernet, *session_.programSocket,
                                                    session_.platform.timers, session_.platform.clock,
                                                    std::move(state)));
  ModuleUpdate* update = updates_.back().get();
  connect(update, &ModuleUpdate::changed, this, [this, index] { Q_EMIT moduleChanged(index); });
  connect(update, &ModuleUpdate::finished, this, [this, index] { onModuleFinished(index); });
}

void RackUpdate::launch() {
  if (interrupted_ || !running_)
    return;
  int underWay = 0;
  for (const auto& update : updates_)
    if (update->state().step != ModuleUpdateState::Step::Waiting && !update->state().ended())
      ++underWay;
  while (underWay < request_.parallel && next_ < count()) {
    ModuleUpdate& update = *updates_[size_t(next_++)];
    if (update.state().ended())
      continue;
    update.start(request_.image);
    ++underWay;
  }
  if (underWay == 0 && next_ >= count())
    finish();
}

void RackUpdate::onModuleFinished(int index) {
  const ModuleUpdateState& state = module(index);
  if (!state.module.address.isNull())
    lastResults_.insert(state.module.address.toString(), state);
  if (!listed_)
    return;  // ended while the list was made (not found, several answer)
  Q_EMIT moduleFinished(index);
  launch();
}

void RackUpdate::onStatusAnswered(const QHostAddress& address) {
  for (const auto& update : updates_)
    if (update->state().module.address == address)
      update->statusAnswered();
}

void RackUpdate::interrupt() {
  if (!running_)
    return;
  interrupted_ = true;
  listenTimer_->stop();
  for (const auto& update : updates_)
    update->interrupt();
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
  took_ = std::chrono::duration_cast<std::chrono::milliseconds>(session_.platform.clock.monotonicNow() - startedAt_);
  Q_EMIT finished();
}

int RackUpdate::succeeded() const {
  return int(std::count_if(updates_.begin(), updates_.end(), [](const auto& u) { return u->state().succeeded(); }));
}

QStringList RackUpdate::leftCaptured() const {
  QStringList names;
  for (const auto& update : updates_)
    if (update->state().leftCaptured)
      names.append(update->state().name());
  return names;
}

QString RackUpdate::summary() const {
  if (!listed_)
    return running_ ? QStringLiteral("Listening for Ethernet modules.") : QString();
  const QStringList captured = leftCaptured();
  if (running_) {
    int ended = 0;
    for (const auto& update : updates_)
      ended += update->state().ended() ? 1 : 0;
    return QStringLiteral("Programming ") + QString::number(count()) + QStringLiteral(" modules, ") +
           QString::number(std::min(request_.parallel, count())) + QStringLiteral(" at a time: ") +
           QString::number(ended) + QStringLiteral(" ended, ") + QString::number(succeeded()) +
           QStringLiteral(" programmed.");
  }
  if (interrupted_)
    return QStringLiteral("Interrupted. ") +
           (captured.isEmpty() ? QStringLiteral("No module was left captured.")
                               : QStringLiteral("Left captured (release them, or program them again): ") +
                                     captured.join(QStringLiteral(", ")) + QLatin1Char('.'));
  if (count() == 0)
    return QStringLiteral("No Ethernet module answered within ") + secondsText(ListenFor) + QStringLiteral(" seconds.");
  QStringList failed;
  for (const auto& update : updates_)
    if (!update->state().succeeded())
      failed.append(update->state().name());
  QString text = QString::number(succeeded()) + QStringLiteral(" of ") + QString::number(count()) +
                 QStringLiteral(" modules programmed in ") + secondsText(took_) + QStringLiteral(" s");
  if (failed.isEmpty())
    return text + QLatin1Char('.');
  text += QStringLiteral("; failed: ") + failed.join(QStringLiteral(", ")) + QLatin1Char('.');
  if (!captured.isEmpty())
    text += QStringLiteral(" Left captured: ") + captured.join(QStringLiteral(", ")) + QLatin1Char('.');
  return text;
}

const ModuleUpdateState* RackUpdate::lastResult(const QHostAddress& address) const {
  const auto found = lastResults_.constFind(address.toString());
  return found == lastResults_.constEnd() ? nullptr : &found.value();
}

}  // namespace strovane

#include "moc_rack_update.cpp"
