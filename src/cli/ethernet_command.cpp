#include "cli/ethernet_command.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "platform/timer.h"
#include "session/unit_session.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace strovane::cli {

namespace {
QString stateName(const ModuleInfo& module) {
  if (module.gone)
    return QStringLiteral("gone");
  if (module.captured())
    return QStringLiteral("captured");
  if (module.applicationAnswers || module.bootState == BootState::Running)
    return QStringLiteral("running");
  return QStringLiteral("unknown");
}

QString ipText(const std::array<quint8, 4>& ip) {
  return decimalText(bytes({ip[0], ip[1], ip[2], ip[3]}), QStringLiteral("."));
}

// The bootload ID as the window shows it: the identity's two bytes, high byte first.
QString bootloadId(const QByteArray& identity) {
  return identity.size() >= 2 ? hexDigits(bytes({quint8(identity[1]), quint8(identity[0])})) : QString();
}
}  // namespace

QJsonObject moduleFacts(const ModuleInfo& module) {
  QJsonObject facts{{QStringLiteral("address"), module.address.toString()},
                    {QStringLiteral("pcAddress"), module.pcAddress},
                    {QStringLiteral("state"), stateName(module)}};
  if (!module.netbiosName.isEmpty()) {
    facts.insert(QStringLiteral("netbiosName"), module.netbiosName.trimmed());
    facts.insert(QStringLiteral("mac"), module.mac);
  }
  if (!module.bootloaderId.isEmpty()) {
    facts.insert(QStringLiteral("bootloadId"), bootloadId(module.bootloaderId));
    facts.insert(QStringLiteral("bootloaderIp"), ipText(module.bootloaderIp));
  }
  return facts;
}

bool moduleMatches(const ModuleInfo& module, const QString& given) {
  return module.address.toString() == given ||
         (!module.netbiosName.trimmed().isEmpty() &&
          module.netbiosName.trimmed().compare(given, Qt::CaseInsensitive) == 0) ||
         (!module.mac.isEmpty() && module.mac.compare(given, Qt::CaseInsensitive) == 0) ||
         (!module.bootloaderId.isEmpty() && bootloadId(module.bootloaderId).compare(given, Qt::CaseInsensitive) == 0);
}

EthernetCommand::EthernetCommand(const CommandContext& context, QObject* parent)
    : Command(context, parent), stageTimeout_(session.platform.timers.createSingleShot(ListenFor)) {
  connect(stageTimeout_.get(), &Timer::timeout, this, &EthernetCommand::timedOut);
}

EthernetCommand::~EthernetCommand() = default;

bool EthernetCommand::checkArguments() {
  if (invocation.command == CommandKind::EthernetSetIp) {
    const ethernet::IpCheck check = ethernet::checkBootloaderIp(invocation.address, {});
    if (!check.valid) {
      finish(ExitCode::BadInput, QStringLiteral("\"") + invocation.address +
                                     QStringLiteral("\" is no bootloader address: four numbers a.b.c.d, the first 1 to "
                                                    "223, the last 1 to 254, and not the bootloaders' group address."));
      return false;
    }
    for (size_t i = 0; i < newAddress_.size(); ++i)
      newAddress_[i] = quint8(check.bytes[i]);
  }
  if (invocation.command == CommandKind::EthernetProgram) {
    const EthernetTransfer::CheckedImage image = EthernetTransfer::checkImage(invocation.image, session.platform.imageFolders());
    if (!image.bytes) {
      const bool missing = !QFileInfo(image.where).isFile();
      finish(missing ? ExitCode::PortOrFile : ExitCode::BadInput,
             QStringLiteral("The Ethernet firmware file cannot be sent: ") + image.where + QStringLiteral(": ") + image.problem);
      return false;
    }
  }
  return true;
}

void EthernetCommand::start() {
  if (!checkArguments())
    return;
  session.startEthernet();
  if (!session.startupReport().isEmpty()) {
    finish(ExitCode::PortOrFile, session.startupReport().join(QLatin1Char('\n')));
    return;
  }
  connect(&session.ethernet, &EthernetMonitor::changed, this, &EthernetCommand::onChanged);
  connect(&session.ethernet, &EthernetMonitor::statusReplied, this, &EthernetCommand::onStatusReplied);
  connect(&session.ethernetTransfer, &EthernetTransfer::progress, this, [this](int sent, int total) {
    out.progress(QStringLiteral("Ethernet"), sent, total, session.ethernetTransfer.estimate());
  });
  connect(&session.ethernetTransfer, &EthernetTransfer::finished, this, &EthernetCommand::onTransferFinished);
  stage_ = Stage::Listening;
  stageTimeout_->start(invocation.command == CommandKind::EthernetDiscover ? std::chrono::milliseconds(invocation.seconds * 1000)
                                                                          : ListenFor);
}

const ModuleInfo* EthernetCommand::module() const { return session.ethernet.modules().chosen(); }

QString EthernetCommand::moduleName() const {
  const ModuleInfo* chosen = module();
  if (!chosen)
    return QStringLiteral("The module");
  const QString name = chosen->netbiosName.trimmed();
  return (name.isEmpty() ? QStringLiteral("Module") : name) + QLatin1Char(' ') + chosen->address.toString();
}

void EthernetCommand::waitFor(Stage stage) {
  stage_ = stage;
  stageTimeout_->start(ActionTimeout);
}

void EthernetCommand::timedOut() {
  const QString seconds = QString::number(ActionTimeout.count() / 1000);
  switch (stage_) {
    case Stage::Listening:
      if (invocation.command == CommandKind::EthernetDiscover)
        listDiscovered();
      else
        chooseModule();
      return;
    case Stage::Capturing:
      end(ExitCode::Unit, moduleName() + QStringLiteral(" was not captured within ") + seconds +
                              QStringLiteral(" seconds: its bootloader ") +
                              (module() && module()->bootloaderAnswers ? QStringLiteral("answers but does not take the capture.")
                                                                       : QStringLiteral("does not answer.")));
      return;
    case Stage::Addressing:
      end(ExitCode::Unit, moduleName() + QStringLiteral(" did not take the address ") + ipText(newAddress_) +
                              QStringLiteral(" within ") + seconds + QStringLiteral(" seconds."));
      return;
    case Stage::Releasing:
      end(ExitCode::Unit,
          (invocation.command == CommandKind::EthernetProgram ? QStringLiteral("The firmware was sent, but ")
                                                               : QString()) +
              moduleName() + QStringLiteral(" did not report itself released within ") + seconds +
              QStringLiteral(" seconds."));
      return;
    case Stage::Sending:
    case Stage::Done:
      return;
  }
}

void EthernetCommand::listDiscovered() {
  const QList<ModuleInfo>& modules = session.ethernet.modules().list();
  QJsonArray all;
  for (const ModuleInfo& found : modules) {
    const QJsonObject facts = moduleFacts(found);
    QStringList fields{found.address.toString(), facts.value(QStringLiteral("state")).toString()};
    if (!found.netbiosName.isEmpty())
      fields << QStringLiteral("NetBIOS ") + found.netbiosName.trimmed() << QStringLiteral("MAC ") + found.mac;
    if (!found.bootloaderId.isEmpty())
      fields << QStringLiteral("Bootload ID ") + facts.value(QStringLiteral("bootloadId")).toString()
             << QStringLiteral("Bootloader IP ") + facts.value(QStringLiteral("bootloaderIp")).toString();
    fields << QStringLiteral("via ") + found.pcAddress;
    out.line(fields.join(QLatin1Char('\t')));
    out.event(QStringLiteral("module"), facts);
    all.append(facts);
  }
  const QJsonObject figures{{QStringLiteral("modules"), all}};
  if (modules.isEmpty())
    end(ExitCode::Unit, QStringLiteral("No Ethernet module answered within ") + QString::number(invocation.seconds) +
                            (invocation.seconds == 1 ? QStringLiteral(" second.") : QStringLiteral(" seconds.")),
        figures);
  else
    end(ExitCode::Done, {}, figures);
}

void EthernetCommand::chooseModule() {
  const QList<ModuleInfo>& modules = session.ethernet.modules().list();
  QList<int> candidates;
  for (qsizetype i = 0; i < modules.size(); ++i)
    if (!modules[i].gone && (invocation.module.isEmpty() || moduleMatches(modules[i], invocation.module)))
      candidates.append(int(i));
  if (candidates.size() > 1) {
    QStringList labels;
    for (const int i : candidates)
      labels.append(modules[i].label());
    end(ExitCode::BadInput, QString::number(candidates.size()) + QStringLiteral(" modules answer (") +
                                labels.join(QStringLiteral(", ")) +
                                QStringLiteral("): choose one with --module (its address, NetBIOS name, MAC or Bootload ID)."));
    return;
  }
  if (candidates.isEmpty()) {
    listened_ += ListenFor;
    if (listened_ < FindTimeout) {
      stageTimeout_->start(ListenFor);
      return;
    }
    const QString within = QStringLiteral(" answered within ") + QString::number(FindTimeout.count() / 1000) +
                           QStringLiteral(" seconds");
    if (invocation.module.isEmpty())
      end(ExitCode::Unit, QStringLiteral("No Ethernet module") + within + QLatin1Char('.'));
    else
      end(ExitCode::Unit, QStringLiteral("No Ethernet module known as ") + invocation.module + within +
                              QStringLiteral(" (`strovane ethernet discover` lists those that answer)."));
    return;
  }
  session.ethernet.chooseModule(candidates.first());
  out.event(QStringLiteral("module"), moduleFacts(*module()));
  if (invocation.command == CommandKind::EthernetRelease) {
    release();
    return;
  }
  if (module()->captured()) {
    captured();
    return;
  }
  out.say(QStringLiteral("Capturing ") + moduleName() + QStringLiteral("."));
  if (!session.bootloader.captureOn())
    session.bootloader.toggleCapture();
  waitFor(Stage::Capturing);
}

void EthernetCommand::captured() {
  if (session.bootloader.captureOn())
    session.bootloader.toggleCapture();  // no more capture datagrams: it has been captured
  switch (invocation.command) {
    case CommandKind::EthernetCapture:
      end(ExitCode::Done, moduleName() + QStringLiteral(" is captured."), moduleFacts(*module()));
      return;
    case CommandKind::EthernetSetIp:
      session.bootloader.setAddressText(invocation.address);
      waitFor(Stage::Addressing);
      session.bootloader.sendNewAddress();
      return;
    case CommandKind::EthernetProgram:
      startTransfer();
      return;
    default:
      return;
  }
}

void EthernetCommand::startTransfer() {
  stageTimeout_->stop();
  stage_ = Stage::Sending;
  out.event(QStringLiteral("stage"), {{QStringLiteral("stage"), QStringLiteral("sending")}});
  session.ethernetTransfer.start(invocation.image);
}

void EthernetCommand::onTransferFinished(const TransferOutcome& outcome) {
  transferred_ = outcome;
  if (!outcome.completed) {
    end(interrupted_ ? ExitCode::Interrupted : ExitCode::Unit, outcome.title + QStringLiteral(": ") + outcome.text);
    return;
  }
  out.say(QStringLiteral("Ethernet firmware sent: ") + QString::number(outcome.totalBlocks) + QStringLiteral(" blocks, ") +
          session.ethernetTransfer.estimate().text() + QStringLiteral("; releasing the module."));
  release();
}

void EthernetCommand::release() {
  const ModuleInfo* chosen = module();
  if (chosen && chosen->bootloaderAnswers && chosen->bootState == BootState::Running &&
      invocation.command == CommandKind::EthernetRelease) {
    end(ExitCode::Done, moduleName() + QStringLiteral(" is not captured: its application runs."), moduleFacts(*chosen));
    return;
  }
  waitFor(Stage::Releasing);
  if (chosen && chosen->bootloaderAnswers)
    session.bootloader.release();
}

// Each status round of the chosen module: what was asked and not yet seen in its answers is asked again, since a
// datagram may be lost on the way.
void EthernetCommand::onStatusReplied() {
  const ModuleInfo* chosen = module();
  if (!chosen)
    return;
  switch (stage_) {
    case Stage::Addressing:
      if (chosen->bootloaderIp == newAddress_)
        end(ExitCode::Done, moduleName() + QStringLiteral(": the bootloader's address is ") + ipText(newAddress_) +
                                QLatin1Char('.'),
            moduleFacts(*chosen));
      else
        session.bootloader.sendNewAddress();
      return;
    case Stage::Releasing:
      if (chosen->bootState == BootState::Running) {
        QJsonObject figures = moduleFacts(*chosen);
        if (invocation.command == CommandKind::EthernetProgram) {
          figures.insert(QStringLiteral("totalBlocks"), transferred_.totalBlocks);
          end(ExitCode::Done, moduleName() + QStringLiteral(": the Ethernet firmware was sent (") +
                                  QString::number(transferred_.totalBlocks) +
                                  QStringLiteral(" blocks) and the module released."),
              figures);
        } else {
          end(ExitCode::Done, moduleName() + QStringLiteral(" is released."), figures);
        }
      } else {
        session.bootloader.release();
      }
      return;
    default:
      return;
  }
}

void EthernetCommand::onChanged() {
  if (stage_ == Stage::Capturing && module() && module()->captured())
    captured();
}

void EthernetCommand::end(ExitCode code, const QString& text, QJsonObject figures) {
  stage_ = Stage::Done;
  stageTimeout_->stop();
  disconnect(&session.ethernet, nullptr, this, nullptr);
  finish(code, text, figures);
}

void EthernetCommand::interrupt() {
  if (ended())
    return;
  interrupted_ = true;
  if (session.ethernetTransfer.running()) {
    session.ethernetTransfer.interrupt();  // ends through onTransferFinished
    return;
  }
  end(ExitCode::Interrupted, QStringLiteral("Interrupted."));
}

}  // namespace strovane::cli

#include "moc_ethernet_command.cpp"
