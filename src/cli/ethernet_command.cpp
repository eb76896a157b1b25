#include "cli/ethernet_command.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "platform/timer.h"
#include "session/unit_session.h"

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

QString seconds(std::chrono::milliseconds waited) { return QString::number(waited.count() / 1000); }

// "STROVANE-PDU 127.0.0.1", or "Module 127.0.0.1" before its application has given its name.
QString nameOf(const std::optional<ModuleInfo>& module) {
  if (!module)
    return QStringLiteral("The module");
  const QString name = module->netbiosName.trimmed();
  return (name.isEmpty() ? QStringLiteral("Module") : name) + QLatin1Char(' ') + module->address.toString();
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
    facts.insert(QStringLiteral("bootloadId"), module.bootloadId());
    facts.insert(QStringLiteral("bootloaderIp"), ipText(module.bootloaderIp));
  }
  return facts;
}

CheckedEthernetImage checkEthernetImage(const QString& given, const QStringList& imageFolders) {
  EthernetTransfer::CheckedImage image = EthernetTransfer::checkImage(given, imageFolders);
  if (image.bytes)
    return {std::move(image.bytes), ExitCode::Done, {}};
  const bool missing = !QFileInfo(image.where).isFile();
  return {std::nullopt, missing ? ExitCode::PortOrFile : ExitCode::BadInput,
          QStringLiteral("The Ethernet firmware file cannot be sent: ") + image.where + QStringLiteral(": ") +
              image.problem};
}

EthernetCommand::EthernetCommand(const CommandContext& context, QObject* parent)
    : Command(context, parent), listenTimer_(session.platform.timers.createSingleShot(EthernetProcedure::ListenFor)) {
  connect(listenTimer_.get(), &Timer::timeout, this, &EthernetCommand::listDiscovered);
}

EthernetCommand::~EthernetCommand() = default;

bool EthernetCommand::checkArguments() {
  request_.module = invocation.module;
  switch (invocation.command) {
    case CommandKind::EthernetCapture:
      request_.action = EthernetProcedure::Action::Capture;
      break;
    case CommandKind::EthernetRelease:
      request_.action = EthernetProcedure::Action::Release;
      break;
    case CommandKind::EthernetSetIp: {
      request_.action = EthernetProcedure::Action::SetAddress;
      const ethernet::IpCheck check = ethernet::checkBootloaderIp(invocation.address, {});
      if (!check.valid) {
        finish(ExitCode::BadInput, QStringLiteral("\"") + invocation.address +
                                       QStringLiteral("\" is no bootloader address: four numbers a.b.c.d, the first 1 "
                                                      "to 223, the last 1 to 254, and not the bootloaders' group address."));
        return false;
      }
      for (size_t i = 0; i < request_.address.size(); ++i)
        request_.address[i] = quint8(check.bytes[i]);
      break;
    }
    case CommandKind::EthernetProgram: {
      request_.action = EthernetProcedure::Action::Program;
      request_.image = invocation.image;
      const CheckedEthernetImage image = checkEthernetImage(invocation.image, session.platform.imageFolders());
      if (!image.bytes) {
        finish(image.refusal, image.problem);
        return false;
      }
      break;
    }
    default:
      break;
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
  if (invocation.command == CommandKind::EthernetDiscover) {
    listenTimer_->start(std::chrono::milliseconds(invocation.seconds * 1000));
    return;
  }
  EthernetProcedure& procedure = session.ethernetProcedure;
  connect(&procedure, &EthernetProcedure::moduleChosen, this, &EthernetCommand::onModuleChosen);
  connect(&procedure, &EthernetProcedure::stageChanged, this, &EthernetCommand::onStage);
  connect(&procedure, &EthernetProcedure::progress, this, [this](int sent, int total) {
    out.progress(QStringLiteral("Ethernet"), sent, total, session.ethernetTransfer.estimate());
  });
  connect(&procedure, &EthernetProcedure::finished, this, &EthernetCommand::onFinished);
  procedure.start(request_);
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
      fields << QStringLiteral("Bootload ID ") + found.bootloadId()
             << QStringLiteral("Bootloader IP ") + ipText(found.bootloaderIp);
    fields << QStringLiteral("via ") + found.pcAddress;
    out.line(fields.join(QLatin1Char('\t')));
    out.event(QStringLiteral("module"), facts);
    all.append(facts);
  }
  const QJsonObject figures{{QStringLiteral("modules"), all}};
  if (modules.isEmpty())
    finish(ExitCode::Unit, QStringLiteral("No Ethernet module answered within ") + QString::number(invocation.seconds) +
                               (invocation.seconds == 1 ? QStringLiteral(" second.") : QStringLiteral(" seconds.")),
           figures);
  else
    finish(ExitCode::Done, {}, figures);
}

void EthernetCommand::onModuleChosen(const ModuleInfo& module) {
  out.event(QStringLiteral("module"), moduleFacts(module));
  if (request_.action != EthernetProcedure::Action::Release && !module.captured())
    out.say(QStringLiteral("Capturing ") + nameOf(module) + QStringLiteral("."));
}

void EthernetCommand::onStage(EthernetProcedure::Stage stage) {
  if (stage == EthernetProcedure::Stage::Sending)
    out.event(QStringLiteral("stage"), {{QStringLiteral("stage"), QStringLiteral("sending")}});
  if (stage == EthernetProcedure::Stage::Releasing && request_.action == EthernetProcedure::Action::Program)
    out.say(QStringLiteral("Ethernet firmware sent: ") + QString::number(session.ethernetTransfer.blockCount()) +
            QStringLiteral(" blocks, ") + session.ethernetTransfer.estimate().text() + QStringLiteral("; releasing the module."));
}

void EthernetCommand::onFinished(const EthernetProcedure::Outcome& outcome) {
  using Ending = EthernetProcedure::Ending;
  const QString name = nameOf(outcome.module);
  const QJsonObject facts = outcome.module ? moduleFacts(*outcome.module) : QJsonObject();
  switch (outcome.ending) {
    case Ending::Done:
      switch (outcome.action) {
        case EthernetProcedure::Action::Capture:
          finish(ExitCode::Done, name + QStringLiteral(" is captured."), facts);
          return;
        case EthernetProcedure::Action::SetAddress:
          finish(ExitCode::Done, name + QStringLiteral(": the bootloader's address is ") + ipText(request_.address) +
                                     QLatin1Char('.'),
                 facts);
          return;
        case EthernetProcedure::Action::Program: {
          QJsonObject figures = facts;
          figures.insert(QStringLiteral("totalBlocks"), outcome.transfer.totalBlocks);
          finish(ExitCode::Done, name + QStringLiteral(": the Ethernet firmware was sent (") +
                                     QString::number(outcome.transfer.totalBlocks) +
                                     QStringLiteral(" blocks) and the module released."),
                 figures);
          return;
        }
        case EthernetProcedure::Action::Release:
          finish(ExitCode::Done,
                 name + (outcome.wasRunning ? QStringLiteral(" is not captured: its application runs.")
                                            : QStringLiteral(" is released.")),
                 facts);
          return;
      }
      return;
    case Ending::SeveralModules: {
      QStringList labels;
      for (const ModuleInfo& m : outcome.candidates)
        labels.append(m.label());
      finish(ExitCode::BadInput, QString::number(outcome.candidates.size()) + QStringLiteral(" modules answer (") +
                                     labels.join(QStringLiteral(", ")) +
                                     QStringLiteral("): choose one with --module (its address, NetBIOS name, MAC or "
                                                    "Bootload ID)."));
      return;
    }
    case Ending::NoModule: {
      const QString within = QStringLiteral(" answered within ") + seconds(outcome.waited) + QStringLiteral(" seconds");
      if (invocation.module.isEmpty())
        finish(ExitCode::Unit, QStringLiteral("No Ethernet module") + within + QLatin1Char('.'));
      else
        finish(ExitCode::Unit, QStringLiteral("No Ethernet module known as ") + invocation.module + within +
                                   QStringLiteral(" (`strovane ethernet discover` lists those that answer)."));
      return;
    }
    case Ending::NotCaptured:
      finish(ExitCode::Unit, name + QStringLiteral(" was not captured within ") + seconds(outcome.waited) +
                                 QStringLiteral(" seconds: its bootloader ") +
                                 (outcome.module && outcome.module->bootloaderAnswers
                                      ? QStringLiteral("answers but does not take the capture.")
                                      : QStringLiteral("does not answer.")));
      return;
    case Ending::AddressNotTaken:
      finish(ExitCode::Unit, name + QStringLiteral(" did not take the address ") + ipText(request_.address) +
                                 QStringLiteral(" within ") + seconds(outcome.waited) + QStringLiteral(" seconds."));
      return;
    case Ending::NotReleased:
      finish(ExitCode::Unit,
             (outcome.action == EthernetProcedure::Action::Program ? QStringLiteral("The firmware was sent, but ")
                                                                    : QString()) +
                 name + QStringLiteral(" did not report itself released within ") + seconds(outcome.waited) +
                 QStringLiteral(" seconds."));
      return;
    case Ending::TransferFailed:
      finish(ExitCode::Unit, outcome.transfer.title + QStringLiteral(": ") + outcome.transfer.text);
      return;
    case Ending::Interrupted:
      finish(ExitCode::Interrupted, outcome.transfer.title.isEmpty()
                                        ? QStringLiteral("Interrupted.")
                                        : outcome.transfer.title + QStringLiteral(": ") + outcome.transfer.text);
      return;
  }
}

void EthernetCommand::interrupt() {
  if (ended())
    return;
  if (session.ethernetProcedure.running()) {
    session.ethernetProcedure.interrupt();  // ends through onFinished
    return;
  }
  listenTimer_->stop();
  finish(ExitCode::Interrupted, QStringLiteral("Interrupted."));
}

}  // namespace strovane::cli

#include "moc_ethernet_command.cpp"
