#include "session/ethernet_procedure.h"

#include "platform/timer.h"
#include "session/unit_session.h"

namespace strovane {

EthernetProcedure::EthernetProcedure(UnitSession& session, QObject* parent)
    : QObject(parent), session_(session), stageTimeout_(session.platform.timers.createSingleShot(ListenFor)) {
  connect(stageTimeout_.get(), &Timer::timeout, this, &EthernetProcedure::onTimeout);
  connect(&session_.ethernet, &EthernetMonitor::changed, this, &EthernetProcedure::onChanged);
  connect(&session_.ethernet, &EthernetMonitor::statusReplied, this, &EthernetProcedure::onStatusReplied);
  connect(&session_.ethernetTransfer, &EthernetTransfer::progress, this, [this](int sent, int total) {
    if (stage_ == Stage::Sending)
      Q_EMIT progress(sent, total);
  });
  connect(&session_.ethernetTransfer, &EthernetTransfer::finished, this, &EthernetProcedure::onTransferFinished);
}

EthernetProcedure::~EthernetProcedure() = default;

const ModuleInfo* EthernetProcedure::module() const { return session_.ethernet.modules().chosen(); }

bool EthernetProcedure::start(const Request& request) {
  if (running())
    return false;
  request_ = request;
  outcome_ = {};
  outcome_.action = request.action;
  listened_ = {};
  interrupted_ = false;
  enter(Stage::Finding, ListenFor);
  return true;
}

void EthernetProcedure::enter(Stage stage, std::chrono::milliseconds timeout) {
  stage_ = stage;
  if (timeout.count() > 0)
    stageTimeout_->start(timeout);
  else
    stageTimeout_->stop();
  Q_EMIT stageChanged(stage);
}

void EthernetProcedure::onTimeout() {
  outcome_.waited = stageTimeout_->interval();
  switch (stage_) {
    case Stage::Finding:
      chooseModule();
      return;
    case Stage::Capturing:
      end(Ending::NotCaptured);
      return;
    case Stage::Addressing:
      end(Ending::AddressNotTaken);
      return;
    case Stage::Releasing:
      end(Ending::NotReleased);
      return;
    case Stage::Idle:
    case Stage::Sending:
      return;
  }
}

void EthernetProcedure::chooseModule() {
  const QList<ModuleInfo>& modules = session_.ethernet.modules().list();
  QList<int> candidates;
  for (qsizetype i = 0; i < modules.size(); ++i)
    if (!modules[i].gone && (request_.module.isEmpty() || modules[i].knownAs(request_.module)))
      candidates.append(int(i));
  if (candidates.size() > 1) {
    for (const int i : candidates)
      outcome_.candidates.append(modules[i]);
    end(Ending::SeveralModules);
    return;
  }
  if (candidates.isEmpty()) {
    listened_ += ListenFor;
    if (listened_ < FindTimeout) {
      stageTimeout_->start(ListenFor);
      return;
    }
    outcome_.waited = FindTimeout;
    end(Ending::NoModule);
    return;
  }
  session_.ethernet.chooseModule(candidates.first());
  Q_EMIT moduleChosen(*module());
  if (request_.action == Action::Release) {
    release();
    return;
  }
  if (module()->captured()) {
    captured();
    return;
  }
  if (!session_.bootloader.captureOn())
    session_.bootloader.toggleCapture();
  enter(Stage::Capturing, ActionTimeout);
}

void EthernetProcedure::captured() {
  if (session_.bootloader.captureOn())
    session_.bootloader.toggleCapture();  // no more capture datagrams: it has been captured
  switch (request_.action) {
    case Action::Capture:
      end(Ending::Done);
      return;
    case Action::SetAddress: {
      const std::array<quint8, 4>& a = request_.address;
      session_.bootloader.setAddressText(QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]));
      enter(Stage::Addressing, ActionTimeout);
      session_.bootloader.sendNewAddress();
      return;
    }
    case Action::Program:
      enter(Stage::Sending, {});
      session_.ethernetTransfer.start(request_.image);
      return;
    case Action::Release:
      return;
  }
}

void EthernetProcedure::onTransferFinished(const TransferOutcome& transfer) {
  if (stage_ != Stage::Sending)
    return;
  outcome_.transfer = transfer;
  if (!transfer.completed) {
    end(interrupted_ ? Ending::Interrupted : Ending::TransferFailed);
    return;
  }
  release();
}

void EthernetProcedure::release() {
  const ModuleInfo* chosen = module();
  if (chosen && chosen->bootloaderAnswers && chosen->bootState == BootState::Running &&
      request_.action == Action::Release) {
    outcome_.wasRunning = true;
    end(Ending::Done);
    return;
  }
  enter(Stage::Releasing, ActionTimeout);
  if (chosen && chosen->bootloaderAnswers)
    session_.bootloader.release();
}

// Each status round of the chosen module: what was asked and not yet seen in its answers is asked again, since a
// datagram may be lost on the way.
void EthernetProcedure::onStatusReplied() {
  const ModuleInfo* chosen = module();
  if (!chosen)
    return;
  switch (stage_) {
    case Stage::Addressing:
      if (chosen->bootloaderIp == request_.address)
        end(Ending::Done);
      else
        session_.bootloader.sendNewAddress();
      return;
    case Stage::Releasing:
      if (chosen->bootState == BootState::Running)
        end(Ending::Done);
      else
        session_.bootloader.release();
      return;
    case Stage::Idle:
    case Stage::Finding:
    case Stage::Capturing:
    case Stage::Sending:
      return;
  }
}

void EthernetProcedure::onChanged() {
  if (stage_ == Stage::Capturing && module() && module()->captured())
    captured();
}

void EthernetProcedure::interrupt() {
  if (!running())
    return;
  interrupted_ = true;
  if (stage_ == Stage::Sending && session_.ethernetTransfer.running()) {
    session_.ethernetTransfer.interrupt();  // ends through onTransferFinished
    return;
  }
  end(Ending::Interrupted);
}

void EthernetProcedure::end(Ending ending) {
  stageTimeout_->stop();
  stage_ = Stage::Idle;
  outcome_.ending = ending;
  if (const ModuleInfo* chosen = module(); chosen && ending != Ending::NoModule && ending != Ending::SeveralModules)
    outcome_.module = *chosen;
  Q_EMIT stageChanged(Stage::Idle);
  Q_EMIT finished(outcome_);
}

}  // namespace strovane

#include "moc_ethernet_procedure.cpp"
