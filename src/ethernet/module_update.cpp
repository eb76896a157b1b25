#include "ethernet/module_update.h"

#include "ethernet/datagrams.h"
#include "ethernet/ethernet_monitor.h"
#include "platform/clock.h"
#include "platform/timer.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcModuleUpdate, "strovane.ethernet.rack", QtInfoMsg)

namespace strovane {

using Step = ModuleUpdateState::Step;
using Result = ModuleUpdateState::Result;

QString secondsText(std::chrono::milliseconds took) { return QString::number(double(took.count()) / 1000.0, 'f', 1); }

QString ModuleUpdateState::name() const {
  if (module.address.isNull())
    return asked;
  const QString netbios = module.netbiosName.trimmed();
  return (netbios.isEmpty() ? QStringLiteral("Module") : netbios) + QLatin1Char(' ') + module.address.toString();
}

QString ModuleUpdateState::statusText() const {
  switch (result) {
    case Result::Pending:
      break;
    case Result::Programmed:
      return QStringLiteral("programmed");
    case Result::NotFound:
      return QStringLiteral("not found");
    case Result::SeveralAnswer:
      return QStringLiteral("several modules answer to this name");
    case Result::NotCaptured:
      return QStringLiteral("not captured");
    case Result::NoAcknowledgement:
      return QStringLiteral("no reply at block ") + QString::number(sent) + QStringLiteral(" of ") +
             QString::number(total) + (tries > 1 ? QStringLiteral(", tried twice") : QString());
    case Result::NotReleased:
      return QStringLiteral("sent, not released");
    case Result::Interrupted:
      if (leftCaptured)
        return QStringLiteral("stopped, left captured");
      return tries == 0 ? QStringLiteral("not started") : QStringLiteral("stopped");
  }
  switch (step) {
    case Step::Waiting:
      return QStringLiteral("waiting");
    case Step::Capturing:
      return tries > 1 ? QStringLiteral("capturing again") : QStringLiteral("capturing");
    case Step::Sending:
      return QStringLiteral("sending ") + QString::number(sent) + QStringLiteral(" of ") + QString::number(total) +
             (tries > 1 ? QStringLiteral(" (second try)") : QString());
    case Step::Releasing:
      return QStringLiteral("releasing");
    case Step::Ended:
      break;
  }
  return {};
}

QString ModuleUpdateState::resultKey() const {
  switch (result) {
    case Result::Pending:
      return QStringLiteral("pending");
    case Result::Programmed:
      return QStringLiteral("programmed");
    case Result::NotFound:
      return QStringLiteral("not_found");
    case Result::SeveralAnswer:
      return QStringLiteral("several_answer");
    case Result::NotCaptured:
      return QStringLiteral("not_captured");
    case Result::NoAcknowledgement:
      return QStringLiteral("no_acknowledgement");
    case Result::NotReleased:
      return QStringLiteral("not_released");
    case Result::Interrupted:
      return QStringLiteral("interrupted");
  }
  return {};
}

ModuleUpdate::ModuleUpdate(EthernetMonitor& monitor, UdpEndpoint& programSocket, TimerFactory& timers,
                           const Clock& clock, ModuleUpdateState state, QObject* parent)
    : QObject(parent),
      monitor_(monitor),
      clock_(clock),
      transfer_(programSocket, timers, monitor, {}, clock),
      timeout_(timers.createSingleShot(ActionTimeout)),
      state_(std::move(state)) {
  connect(timeout_.get(), &Timer::timeout, this, &ModuleUpdate::onTimeout);
  connect(&transfer_, &EthernetTransfer::finished, this, &ModuleUpdate::onTransferFinished);
  connect(&transfer_, &EthernetTransfer::progress, this, [this](int sent, int total) {
    state_.sent = sent;
    state_.total = total;
    Q_EMIT changed();
  });
}

ModuleUpdate::~ModuleUpdate() = default;

void ModuleUpdate::start(const QByteArray& image) {
  if (state_.step != Step::Waiting)
    return;
  image_ = image;
  startedAt_ = clock_.monotonicNow();
  capture();
}

void ModuleUpdate::capture() {
  ++state_.tries;
  state_.step = Step::Capturing;
  state_.sent = 0;
  lastRound_ = -1;
  timeout_->start(ActionTimeout);
  Q_EMIT changed();
  statusAnswered();  // a module captured already goes straight on
}

void ModuleUpdate::refreshModule() {
  for (const ModuleInfo& m : monitor_.modules().list())
    if (m.address == state_.module.address) {
      state_.module = m;
      return;
    }
}

void ModuleUpdate::sendToModule(const QByteArray& datagram) {
  monitor_.sendToBootloader(monitor_.statusEndpoint(), datagram, state_.module.target());
}

// Each status round of its module: what was asked and not yet seen in its answers is asked again, since a datagram
// may be lost on the way.
void ModuleUpdate::statusAnswered() {
  refreshModule();
  const ModuleInfo& module = state_.module;
  if (!module.bootloaderAnswers || module.bootloaderId.isEmpty())
    return;
  const bool newRound = monitor_.statusRound() != lastRound_;
  switch (state_.step) {
    case Step::Capturing:
      if (module.captured()) {
        timeout_->stop();
        state_.step = Step::Sending;
        Q_EMIT changed();
        transfer_.send(module.target(), image_);
        return;
      }
      if (newRound) {
        lastRound_ = monitor_.statusRound();
        for (int i = 0; i < CaptureRepeats; ++i)
          sendToModule(ethernet::capture(module.bootloaderId));
      }
      return;
    case Step::Releasing:
      if (module.bootState == BootState::Running) {
        end(Result::Programmed);
        return;
      }
      if (newRound) {
        lastRound_ = monitor_.statusRound();
        sendToModule(ethernet::release(module.bootloaderId));
      }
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
  state_.total = outcome.totalBlocks;
  if (outcome.completed) {
    state_.sent = outcome.totalBlocks;
    state_.step = Step::Releasing;
    lastRound_ = -1;
    timeout_->start(ActionTimeout);
    Q_EMIT changed();
    statusAnswered();
    return;
  }
  state_.sent = outcome.block;
  state_.problem = outcome.text;
  state_.leftCaptured = true;
  if (interrupted_) {
    end(Result::Interrupted);
    return;
  }
  qCInfo(lcModuleUpdate).noquote() << state_.name() << "fell silent at block" << outcome.block << "of"
                                   << outcome.totalBlocks << "on try" << state_.tries;
  if (state_.tries < Tries) {
    capture();
    return;
  }
  end(Result::NoAcknowledgement);
}

void ModuleUpdate::onTimeout() {
  refreshModule();
  switch (state_.step) {
    case Step::Capturing:
      state_.problem = state_.module.bootloaderAnswers
                           ? QStringLiteral("its bootloader answers but did not take the capture")
                           : QStringLiteral("its bootloader does not answer");
      state_.leftCaptured = false;
      end(Result::NotCaptured);
      return;
    case Step::Releasing:
      state_.problem = QStringLiteral("the firmware was sent, but it did not report itself running");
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
      transfer_.interrupt();  // ends through onTransferFinished
      return;
    case Step::Capturing:
      state_.leftCaptured = state_.module.captured();
      break;
    case Step::Releasing:
      state_.leftCaptured = state_.module.bootState != BootState::Running;
      break;
    case Step::Waiting:
    case Step::Ended:
      break;
  }
  end(Result::Interrupted);
}

void ModuleUpdate::endUnstarted(Result result) {
  if (state_.step == Step::Waiting)
    end(result);
}

void ModuleUpdate::end(Result result) {
  timeout_->stop();
  image_.clear();
  if (result == Result::Programmed) {  // after a first try that failed
    state_.leftCaptured = false;
    state_.problem.clear();
  }
  state_.result = result;
  state_.step = Step::Ended;
  if (startedAt_)
    state_.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - *startedAt_);
  Q_EMIT changed();
  Q_EMIT finished();
}

}  // namespace strovane

#include "moc_module_update.cpp"
