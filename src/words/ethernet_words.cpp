/*
 * Turns Ethernet module and update state into the words that the module selector, the status views
 * and scripts show. moduleLabel and updateName both fall back to "Module" for a blank NetBIOS name
 * and add the address. updateStatus, updateProblem and updateResultToken each switch on the
 * update's Result; updateStatus turns to the update's Step only while the result is Pending.
 * rackSummary builds one sentence from a RackUpdate with the help of updateName, leftCapturedNames
 * and secondsText, and picks its wording by whether the rack has listed its modules, is running,
 * was interrupted or found none.
 */
#include "words/ethernet_words.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "session/rack_update.h"

#include <QStringList>

#include <algorithm>

namespace strovane {

using Step = ModuleUpdateState::Step;
using Result = ModuleUpdateState::Result;

namespace {
// Names the module whose Bootload ID this update shares by wrapping it in a fresh
// ModuleUpdateState, so that updateName's wording is reused. With no sharedWith it names a
// default-built ModuleInfo instead.
QString sharedName(const ModuleUpdateState& update) {
  ModuleUpdateState other;
  other.module = update.sharedWith.value_or(ModuleInfo{});
  return updateName(other);
}
}  // namespace

QString moduleLabel(const ModuleInfo& module) {
  const QString name = module.netbiosName.trimmed().isEmpty() ? QStringLiteral("Module") : module.netbiosName.trimmed();
  QString text = name + QLatin1Char(' ') + module.address.toString();
  // gone is checked first, so a module that is both gone and captured gets only " (gone)".
  if (module.gone)
    text += QStringLiteral(" (gone)");
  else if (module.captured())
    text += QStringLiteral(" (captured)");
  return text;
}

QString moduleDetails(const ModuleInfo& module, ModuleInfo::TimePoint now) {
  QStringList lines;
  lines << QStringLiteral("Address ") + module.address.toString();
  // The MAC line is added only together with a NetBIOS name.
  if (!module.netbiosName.isEmpty())
    lines << QStringLiteral("NetBIOS name ") + module.netbiosName.trimmed() << QStringLiteral("MAC ") + module.mac;
  // The bootloader lines appear only once a bootloader id is known. The four bytes of bootloaderIp
  // are joined with dots.
  if (!module.bootloaderId.isEmpty())
    lines << QStringLiteral("Bootload ID ") + module.bootloadId()
          << QStringLiteral("Bootloader IP ") +
                 decimalText(bytes({module.bootloaderIp[0], module.bootloaderIp[1], module.bootloaderIp[2], module.bootloaderIp[3]}),
                             QStringLiteral("."));
  // One state line, chosen in order of precedence: gone, then captured, then whether the
  // application answers.
  lines << (module.gone ? QStringLiteral("Gone")
                 : module.captured() ? QStringLiteral("Captured")
                 : module.applicationAnswers ? QStringLiteral("Running")
                                      : QStringLiteral("No Communication"));
  // duration_cast truncates the age to whole seconds. With no lastHeard the line is left out.
  if (const auto heard = module.lastHeard()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *heard).count();
    lines << QStringLiteral("Last heard %1 s ago").arg(seconds);
  }
  return lines.join(QLatin1Char('\n'));
}

// Converts milliseconds to seconds with one decimal: 8100 ms gives "8.1".
QString secondsText(std::chrono::milliseconds took) { return QString::number(double(took.count()) / 1000.0, 'f', 1); }

QString updateName(const ModuleUpdateState& update) {
  // With no address the update never matched a module, so the name that was asked for is shown
  // instead.
  if (update.module.address.isNull())
    return update.asked;
  const QString netbios = update.module.netbiosName.trimmed();
  return (netbios.isEmpty() ? QStringLiteral("Module") : netbios) + QLatin1Char(' ') + update.module.address.toString();
}

QString updateStatus(const ModuleUpdateState& update) {
  // A finished result takes precedence. Only Pending breaks out to the second switch, which
  // describes the step under way.
  switch (update.result) {
    case Result::Pending:
      break;
    case Result::Done:
      return update.plan.send ? QStringLiteral("programmed") : QStringLiteral("done");
    case Result::NotFound:
      return QStringLiteral("not found");
    case Result::SeveralAnswer:
      return QStringLiteral("several modules answer to this name");
    case Result::SharedIdentity:
      return QStringLiteral("its Bootload ID is another module's too");
    case Result::NotCaptured:
      return QStringLiteral("not captured");
    case Result::AddressNotTaken:
      return QStringLiteral("did not take the address");
    case Result::NoBootloader:
      return QStringLiteral("no bootloader answers");
    case Result::NoAcknowledgement:
      // sent and total count blocks. More than one try means a second attempt was made.
      return QStringLiteral("no reply at block ") + QString::number(update.sent) + QStringLiteral(" of ") +
             QString::number(update.total) + (update.tries > 1 ? QStringLiteral(", tried twice") : QString());
    case Result::NotReleased:
      return update.plan.send ? QStringLiteral("sent, not released") : QStringLiteral("not released");
    case Result::Interrupted:
      // Left captured takes precedence. Otherwise zero tries means the update was stopped before
      // any attempt began.
      if (update.leftCaptured)
        return QStringLiteral("stopped, left captured");
      return update.tries == 0 ? QStringLiteral("not started") : QStringLiteral("stopped");
  }
  // Reached only while the result is Pending.
  switch (update.step) {
    case Step::Waiting:
      return QStringLiteral("waiting");
    case Step::Capturing:
      return update.tries > 1 ? QStringLiteral("capturing again") : QStringLiteral("capturing");
    case Step::Addressing:
      return QStringLiteral("giving its address");
    case Step::Sending:
      return QStringLiteral("sending ") + QString::number(update.sent) + QStringLiteral(" of ") + QString::number(update.total) +
             (update.tries > 1 ? QStringLiteral(" (second try)") : QString());
    case Step::Releasing:
      return QStringLiteral("releasing");
    case Step::Ended:
      break;
  }
  // Ended while still Pending has no words, so the string is empty.
  return {};
}

// Only results that have a cause beyond updateStatus's few words return text; every other result
// returns an empty string.
QString updateProblem(const ModuleUpdateState& update) {
  switch (update.result) {
    case Result::SharedIdentity:
      return QStringLiteral("Bootload ID ") + update.module.bootloadId() + QStringLiteral(" is also ") + sharedName(update) +
             QStringLiteral("'s: every bootloader datagram would reach both; update them one at a time, with the "
                            "other off the network");
    case Result::NotCaptured:
      return update.bootloaderAnswered ? QStringLiteral("its bootloader answers but did not take the capture")
                                : QStringLiteral("its bootloader does not answer");
    case Result::NotReleased:
      return update.plan.send ? QStringLiteral("the firmware was update.sent, but it did not report itself running")
                       : QStringLiteral("it did not report itself running");
    case Result::NoBootloader:
    case Result::NoAcknowledgement:
    case Result::Interrupted:
      // For these results the transfer's own text carries the cause.
      return update.transfer.text;
    case Result::Pending:
    case Result::Done:
    case Result::NotFound:
    case Result::SeveralAnswer:
    case Result::AddressNotTaken:
      break;
  }
  return {};
}

// Done splits into "programmed" or "done" by whether the plan sends firmware, the same split
// updateStatus makes.
QString updateResultToken(const ModuleUpdateState& update) {
  switch (update.result) {
    case Result::Pending:
      return QStringLiteral("pending");
    case Result::Done:
      return update.plan.send ? QStringLiteral("programmed") : QStringLiteral("done");
    case Result::NotFound:
      return QStringLiteral("not_found");
    case Result::SeveralAnswer:
      return QStringLiteral("several_answer");
    case Result::SharedIdentity:
      return QStringLiteral("shared_identity");
    case Result::NotCaptured:
      return QStringLiteral("not_captured");
    case Result::AddressNotTaken:
      return QStringLiteral("address_not_taken");
    case Result::NoBootloader:
      return QStringLiteral("no_bootloader");
    case Result::NoAcknowledgement:
      return QStringLiteral("no_acknowledgement");
    case Result::NotReleased:
      return QStringLiteral("not_released");
    case Result::Interrupted:
      return QStringLiteral("interrupted");
  }
  return {};
}

QStringList leftCapturedNames(const RackUpdate& rack) {
  QStringList names;
  // The names follow the order of rack.leftCaptured().
  for (const ModuleUpdateState& update : rack.leftCaptured())
    names.append(updateName(update));
  return names;
}

QString rackSummary(const RackUpdate& rack) {
  // Before the module list exists, only a running rack has anything to report.
  if (!rack.listed())
    return rack.running() ? QStringLiteral("Listening for Ethernet modules.") : QString();
  const QStringList captured = leftCapturedNames(rack);
  // The parallel figure is capped by the module count, so 2 modules with parallel 4 read "2 at a
  // time".
  if (rack.running())
    return QStringLiteral("Programming ") + QString::number(rack.count()) + QStringLiteral(" modules, ") +
           QString::number(std::min(rack.parallel(), rack.count())) + QStringLiteral(" at a time: ") +
           QString::number(rack.ended()) + QStringLiteral(" ended, ") + QString::number(rack.succeeded()) +
           QStringLiteral(" programmed.");
  if (rack.interrupted())
    return QStringLiteral("Interrupted. ") +
           (captured.isEmpty() ? QStringLiteral("No module was left captured.")
                               : QStringLiteral("Left captured (release them, or program them again): ") +
                                     captured.join(QStringLiteral(", ")) + QLatin1Char('.'));
  // Listed, not running, not interrupted and empty: no module answered within the listening
  // window.
  if (rack.count() == 0)
    return QStringLiteral("No Ethernet module answered within ") + secondsText(EthernetModules::ListenFor) +
           QStringLiteral(" seconds.");
  QStringList failed;
  // Every module that did not succeed is named, in rack order.
  for (int i = 0; i < rack.count(); ++i)
    if (!rack.module(i).succeeded())
      failed.append(updateName(rack.module(i)));
  QString text = QString::number(rack.succeeded()) + QStringLiteral(" of ") + QString::number(rack.count()) +
                 QStringLiteral(" modules programmed in ") + secondsText(rack.took()) + QStringLiteral(" s");
  if (failed.isEmpty())
    return text + QLatin1Char('.');
  text += QStringLiteral("; failed: ") + failed.join(QStringLiteral(", ")) + QLatin1Char('.');
  // Captured modules are reported here only alongside failures; a run where every module succeeded
  // returns before this point.
  if (!captured.isEmpty())
    text += QStringLiteral(" Left captured: ") + captured.join(QStringLiteral(", ")) + QLatin1Char('.');
  return text;
}

}  // namespace strovane
