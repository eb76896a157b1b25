/*
 * Runs the Ethernet subcommands against the session. checkArguments turns the invocation into an
 * EthernetProcedure request. start then starts the session's Ethernet side and either arms the
 * listen timer (discover) or hands the request to the session's procedure. Discover ends when the
 * timer fires and every module heard is listed. The other commands end in onFinished, which maps
 * the procedure's result to an exit code, a message and JSON figures that always carry an "ending"
 * token. Found modules, steps and progress are reported as the procedure emits them, and interrupt
 * routes a stop through whichever of the two paths is active.
 */
#include "cli/ethernet_command.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "platform/timer.h"
#include "session/unit_session.h"
#include "words/ethernet_words.h"

#include <QFileInfo>
#include <QJsonArray>

namespace strovane::cli {

namespace {
// The checks run in order, so gone wins over captured and captured over running. A module counts
// as running when its application answers or its boot state is Running; anything else is
// "unknown".
QString stateName(const ModuleInfo& module) {
  if (module.gone)
    return QStringLiteral("gone");
  if (module.captured())
    return QStringLiteral("captured");
  if (module.applicationAnswers || module.bootState == BootState::Running)
    return QStringLiteral("running");
  return QStringLiteral("unknown");
}

// Hands the four octets to decimalText with a dot as the separator.
QString ipText(const std::array<quint8, 4>& ip) {
  return decimalText(bytes({ip[0], ip[1], ip[2], ip[3]}), QStringLiteral("."));
}

// Integer division truncates, so 2999 ms gives "2".
QString seconds(std::chrono::milliseconds waited) { return QString::number(waited.count() / 1000); }

// "STROVANE-PDU 127.0.0.1", or "Module 127.0.0.1" before its application has given its name.
QString nameOf(const std::optional<ModuleInfo>& module) {
  // With no module, which onFinished passes when the update carries no address, the text names
  // none.
  if (!module)
    return QStringLiteral("The module");
  // An all-space name trims to empty and so falls back to "Module".
  const QString name = module->netbiosName.trimmed();
  return (name.isEmpty() ? QStringLiteral("Module") : name) + QLatin1Char(' ') + module->address.toString();
}
}  // namespace

// The state comes from stateName. The NetBIOS name and MAC are added only when a NetBIOS name is
// known, and the Bootload ID and bootloader IP only when a bootloader ID is known, so absent keys
// mean those facts are not known.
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

// EthernetTransfer::checkImage resolves the given name against the image folders; on success the
// bytes come back with ExitCode::Done. On refusal the exit code tells a resolved path that is not
// a file (PortOrFile) from a file that exists but was refused (BadInput). The message names the
// resolved path and the problem.
CheckedEthernetImage checkEthernetImage(const QString& given, const QStringList& imageFolders) {
  EthernetTransfer::CheckedImage image = EthernetTransfer::checkImage(given, imageFolders);
  if (image.bytes)
    return {std::move(image.bytes), ExitCode::Done, {}};
  const bool missing = !QFileInfo(image.where).isFile();
  return {std::nullopt, missing ? ExitCode::PortOrFile : ExitCode::BadInput,
          QStringLiteral("The Ethernet firmware file cannot be sent: ") + image.where + QStringLiteral(": ") +
              image.problem};
}

// The single-shot listen timer comes from the platform's timer factory with
// EthernetModules::ListenFor; start runs it for --seconds instead. Its timeout ends discover by
// listing what was heard.
EthernetCommand::EthernetCommand(const CommandContext& context, QObject* parent)
    : Command(context, parent), listenTimer_(session.platform.timers.createSingleShot(EthernetModules::ListenFor)) {
  connect(listenTimer_.get(), &Timer::timeout, this, &EthernetCommand::listDiscovered);
}

EthernetCommand::~EthernetCommand() = default;

// Fills request_ from the invocation and returns false once it has already finished the command
// with the reason, so start must stop there. Discover and any other kind reach the default case
// with only the module set.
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
      // Copies the four checked octets into the request's four-byte address, which onFinished
      // later shows through ipText.
      for (size_t i = 0; i < request_.address.size(); ++i)
        request_.address[i] = quint8(check.bytes[i]);
      break;
    }
    case CommandKind::EthernetProgram: {
      request_.action = EthernetProcedure::Action::Program;
      const CheckedEthernetImage image = checkEthernetImage(invocation.image, session.platform.imageFolders());
      if (!image.bytes) {
        // The "image_refused" ending lets a script see this refusal the same way as the
        // procedure's own endings.
        finish(image.refusal, image.problem, {{QStringLiteral("ending"), QStringLiteral("image_refused")}});
        return false;
      }
      request_.image = *image.bytes;
      break;
    }
    default:
      break;
  }
  return true;
}

// Arguments are checked first, so bad input ends the command before the Ethernet side starts. A
// non-empty startup report after startEthernet means that side could not start; its lines are
// joined into a PortOrFile message.
void EthernetCommand::start() {
  if (!checkArguments())
    return;
  session.startEthernet();
  if (!session.startupReport().isEmpty()) {
    finish(ExitCode::PortOrFile, session.startupReport().join(QLatin1Char('\n')));
    return;
  }
  if (invocation.command == CommandKind::EthernetDiscover) {
    // For discover only the timer runs; listDiscovered reads the module list when it fires.
    listenTimer_->start(std::chrono::milliseconds(invocation.seconds * 1000));
    return;
  }
  EthernetProcedure& procedure = session.ethernetProcedure;
  // The procedure's signals are connected before procedure.start, so any it emits, even during
  // start, reach this command.
  connect(&procedure, &EthernetProcedure::moduleFound, this, &EthernetCommand::onModuleFound);
  connect(&procedure, &EthernetProcedure::stepChanged, this, &EthernetCommand::onStep);
  connect(&procedure, &EthernetProcedure::progress, this, [this](int sent, int total) {
    // Reports blocks sent out of the total, with the transfer's time estimate.
    out.progress(QStringLiteral("Ethernet"), sent, total, session.ethernetTransfer.estimate());
  });
  connect(&procedure, &EthernetProcedure::finished, this, &EthernetCommand::onFinished);
  procedure.start(request_);
}

// For each module heard, prints one tab-separated line: address, state, the optional NetBIOS/MAC
// and Bootload fields, then the PC address it was heard via. It also emits a "module" event and
// collects the facts. An empty list ends with Unit, and the text agrees in number, e.g. --seconds
// 1 gives "within 1 second.".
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

// Every found module gets an event. The "Capturing" notice appears only when the module will be
// captured: the action is not Release and the module is not captured yet.
void EthernetCommand::onModuleFound(const ModuleInfo& module) {
  out.event(QStringLiteral("module"), moduleFacts(module));
  if (request_.action != EthernetProcedure::Action::Release && !module.captured())
    out.say(QStringLiteral("Capturing ") + nameOf(module) + QStringLiteral("."));
}

// Sending emits a stage event. Releasing during Program reports the transfer's block count and
// estimate before the release.
void EthernetCommand::onStep(ModuleUpdateState::Step step) {
  if (step == ModuleUpdateState::Step::Sending)
    out.event(QStringLiteral("stage"), {{QStringLiteral("stage"), QStringLiteral("sending")}});
  if (step == ModuleUpdateState::Step::Releasing && request_.action == EthernetProcedure::Action::Program)
    out.say(QStringLiteral("Ethernet firmware sent: ") + QString::number(session.ethernetTransfer.blockCount()) +
            QStringLiteral(" blocks, ") + session.ethernetTransfer.estimate().text() + QStringLiteral("; releasing the module."));
}

// Every ending says which it is (`ending`), beside the exit code's kind, so that a script need not read the text.
void EthernetCommand::finishWith(const ModuleUpdateState& update, ExitCode code, const QString& text, QJsonObject figures) {
  // figures arrives by value, so the token is added to this copy only.
  figures.insert(QStringLiteral("ending"), updateResultToken(update));
  finish(code, text, figures);
}

// A null address in the update means no module was settled on. The name then falls back to "The
// module" and the facts stay empty. Each result gets its exit code and message; Pending finishes
// nothing.
void EthernetCommand::onFinished(const EthernetProcedure::Outcome& outcome) {
  using Result = ModuleUpdateState::Result;
  const ModuleUpdateState& update = outcome.update;
  const std::optional<ModuleInfo> module =
      update.module.address.isNull() ? std::nullopt : std::optional<ModuleInfo>(update.module);
  const QString name = nameOf(module);
  const QJsonObject facts = module ? moduleFacts(*module) : QJsonObject();
  switch (update.result) {
    case Result::Done:
      // SendToChosen is reported the same way as Program.
      switch (outcome.action) {
        case EthernetProcedure::Action::Capture:
          finishWith(update, ExitCode::Done, name + QStringLiteral(" is captured."), facts);
          return;
        case EthernetProcedure::Action::SetAddress:
          finishWith(update, ExitCode::Done,
                     name + QStringLiteral(": the bootloader's address is ") + ipText(request_.address) + QLatin1Char('.'),
                     facts);
          return;
        case EthernetProcedure::Action::Program:
        case EthernetProcedure::Action::SendToChosen: {
          QJsonObject figures = facts;
          figures.insert(QStringLiteral("totalBlocks"), update.transfer.totalBlocks);
          finishWith(update, ExitCode::Done,
                     name + QStringLiteral(": the Ethernet firmware was sent (") +
                         QString::number(update.transfer.totalBlocks) + QStringLiteral(" blocks) and the module released."),
                     figures);
          return;
        }
        case EthernetProcedure::Action::Release:
          finishWith(update, ExitCode::Done,
                     name + (update.wasRunning ? QStringLiteral(" is not captured: its application runs.")
                                               : QStringLiteral(" is released.")),
                     facts);
          return;
      }
      // Reached only for an action value outside the cases above.
      return;
    // Several modules answered and none was chosen, so the user must pick one: BadInput. Two
    // candidates A and B give "2 modules answer (A, B): choose one with --module ...".
    case Result::SeveralAnswer: {
      QStringList labels;
      for (const ModuleInfo& m : outcome.candidates)
        labels.append(moduleLabel(m));
      finishWith(update, ExitCode::BadInput,
                 QString::number(outcome.candidates.size()) + QStringLiteral(" modules answer (") +
                     labels.join(QStringLiteral(", ")) +
                     QStringLiteral("): choose one with --module (its address, NetBIOS name, MAC or Bootload ID)."));
      return;
    }
    case Result::NotFound: {
      // The wait shown here is the outcome's, not the update's.
      const QString within = QStringLiteral(" answered within ") + seconds(outcome.waited) + QStringLiteral(" seconds");
      // When --module named a module, the message names it and points to discover.
      if (invocation.module.isEmpty())
        finishWith(update, ExitCode::Unit, QStringLiteral("No Ethernet module") + within + QLatin1Char('.'));
      else
        finishWith(update, ExitCode::Unit,
                   QStringLiteral("No Ethernet module known as ") + invocation.module + within +
                       QStringLiteral(" (`strovane ethernet discover` lists those that answer)."));
      return;
    }
    case Result::SharedIdentity:
      finishWith(update, ExitCode::Unit, name + QStringLiteral(" was left alone: ") + updateProblem(update) + QLatin1Char('.'), facts);
      return;
    case Result::NotCaptured:
      finishWith(update, ExitCode::Unit,
                 name + QStringLiteral(" was not captured within ") + seconds(update.waited) +
                     QStringLiteral(" seconds: its bootloader ") +
                     (update.bootloaderAnswered ? QStringLiteral("answers but does not take the capture.")
                                                : QStringLiteral("does not answer.")),
                 facts);
      return;
    case Result::AddressNotTaken:
      finishWith(update, ExitCode::Unit,
                 name + QStringLiteral(" did not take the address ") + ipText(request_.address) +
                     QStringLiteral(" within ") + seconds(update.waited) + QStringLiteral(" seconds."),
                 facts);
      return;
    case Result::NotReleased:
      finishWith(update, ExitCode::Unit,
                 (update.plan.send ? QStringLiteral("The firmware was sent, but ") : QString()) + name +
                     QStringLiteral(" did not report itself released within ") + seconds(update.waited) +
                     QStringLiteral(" seconds."),
                 facts);
      return;
    case Result::NoBootloader:
    case Result::NoAcknowledgement:
      // Both results are shown with the transfer's own title and text.
      finishWith(update, ExitCode::Unit, update.transfer.title + QStringLiteral(": ") + update.transfer.text, facts);
      return;
    case Result::Interrupted:
      // When the transfer itself stopped on the interrupt, its own text explains where; otherwise
      // the message is plain.
      finishWith(update, ExitCode::Interrupted,
                 update.transfer.stop == TransferOutcome::Stop::Interrupted
                     ? update.transfer.title + QStringLiteral(": ") + update.transfer.text
                     : QStringLiteral("Interrupted."),
                 facts);
      return;
    // Pending is not an ending, so the command keeps running.
    case Result::Pending:
      return;
  }
}

// Does nothing once the command has ended. A running procedure is asked to stop and ends through
// onFinished with its own result. Otherwise, during discover or before the procedure runs, the
// command ends here as Interrupted.
void EthernetCommand::interrupt() {
  if (ended())
    return;
  if (session.ethernetProcedure.running()) {
    session.ethernetProcedure.interrupt();  // ends through onFinished
    return;
  }
  // Stopping the timer keeps listDiscovered from finishing the command a second time.
  listenTimer_->stop();
  finish(ExitCode::Interrupted, QStringLiteral("Interrupted."));
}

}  // namespace strovane::cli

#include "moc_ethernet_command.cpp"
