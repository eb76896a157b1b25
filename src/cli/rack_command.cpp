/*
 * Drives the session's rack update from the command line and renders what it reports. start reads
 * the module list (from the modules file or the --module values), checks the Ethernet image and
 * starts the session's Ethernet side before the rack update, ending the command before anything is
 * sent when any of these fails. The rack update's signals then arrive in order: onListed once the
 * modules are found, onModuleFinished as each module ends, and onFinished once at the end, which
 * prints the table and picks the exit code. resultFacts builds the same JSON for a module's event
 * and for its entry in the final result.
 */
#include "cli/rack_command.h"

#include "cli/ethernet_command.h"
#include "session/unit_session.h"
#include "words/ethernet_words.h"

#include <QFile>
#include <QJsonArray>

namespace strovane::cli {

namespace {

// A module that was never found has a null address and so gets no module facts, only what was
// asked and its outcome fields.
QJsonObject resultFacts(const ModuleUpdateState& m) {
  QJsonObject facts = m.module.address.isNull() ? QJsonObject() : moduleFacts(m.module);
  if (!m.asked.isEmpty())
    facts.insert(QStringLiteral("asked"), m.asked);
  facts.insert(QStringLiteral("result"), updateResultToken(m));
  facts.insert(QStringLiteral("text"), updateStatus(m));
  facts.insert(QStringLiteral("ok"), m.succeeded());
  facts.insert(QStringLiteral("blocks"), m.total);
  facts.insert(QStringLiteral("tries"), m.tries);
  // took is counted in milliseconds, so 1500 is written as 1.5 seconds.
  facts.insert(QStringLiteral("seconds"), double(m.took.count()) / 1000.0);
  facts.insert(QStringLiteral("leftCaptured"), m.leftCaptured);
  // The problem text may span lines joined by CRLF; these are turned into spaces so the value
  // reads as one line.
  if (!updateProblem(m).isEmpty())
    facts.insert(QStringLiteral("problem"), QString(updateProblem(m)).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
  return facts;
}

// The table's columns, each as wide as its widest cell.
QStringList table(const QList<QStringList>& rows) {
  // Rows may differ in length; widths grows when a longer row appears, so each column's width is
  // the largest cell among the rows that have it.
  QList<qsizetype> widths;
  for (const QStringList& row : rows)
    for (qsizetype c = 0; c < row.size(); ++c) {
      if (widths.size() <= c)
        widths.append(0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  QStringList lines;
  for (const QStringList& row : rows) {
    QString line;
    for (qsizetype c = 0; c < row.size(); ++c)
      line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
    lines.append(line);
  }
  return lines;
}
}  // namespace

// Returns false only after finish has ended the command, so the caller just returns; without a
// modules file the --module values are taken as given.
bool RackCommand::readModulesFile() {
  if (invocation.modulesFile.isEmpty()) {
    modules_ = invocation.modules;
    return true;
  }
  QFile file(invocation.modulesFile);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    finish(ExitCode::PortOrFile, QStringLiteral("The list of modules cannot be read: ") + invocation.modulesFile +
                                     QStringLiteral(": ") + file.errorString());
    return false;
  }
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    const QString entry = line.section(QLatin1Char('#'), 0, 0).trimmed();
    if (!entry.isEmpty())
      modules_.append(entry);
  }
  // A file that opens but lists nothing is bad input, not a file error, so it ends with a
  // different exit code.
  if (modules_.isEmpty()) {
    finish(ExitCode::BadInput, invocation.modulesFile + QStringLiteral(" lists no module: one address, NetBIOS name, "
                                                                       "MAC or Bootload ID a line."));
    return false;
  }
  return true;
}

void RackCommand::start() {
  if (!readModulesFile())
    return;
  // The image is checked before the network is touched; a refused image ends with the check's own
  // exit code and an "ending" of "image_refused".
  const CheckedEthernetImage image = checkEthernetImage(invocation.image, session.platform.imageFolders());
  if (!image.bytes) {
    finish(image.refusal, image.problem, {{QStringLiteral("ending"), QStringLiteral("image_refused")}});
    return;
  }
  image_ = *image.bytes;
  session.startEthernet();
  // Any startup report from the Ethernet side ends the command before the rack update starts, with
  // the report's lines joined.
  if (!session.startupReport().isEmpty()) {
    finish(ExitCode::PortOrFile, session.startupReport().join(QLatin1Char('\n')));
    return;
  }
  RackUpdate& rack = session.rackUpdate;
  // The connections are made before rack.start so no signal the update emits from then on is
  // missed.
  connect(&rack, &RackUpdate::modulesListed, this, &RackCommand::onListed);
  connect(&rack, &RackUpdate::moduleFinished, this, &RackCommand::onModuleFinished);
  connect(&rack, &RackUpdate::finished, this, &RackCommand::onFinished);
  rack.start({modules_, image_, invocation.parallel});
}

void RackCommand::onListed() {
  const RackUpdate& rack = session.rackUpdate;
  QStringList names;
  for (int i = 0; i < rack.count(); ++i)
    if (!rack.module(i).ended())
      names.append(updateName(rack.module(i)));
  if (!names.isEmpty())
    out.say(QStringLiteral("Programming ") + QString::number(names.size()) +
            (names.size() == 1 ? QStringLiteral(" module") : QStringLiteral(" modules")) + QStringLiteral(", ") +
            QString::number(std::min<qsizetype>(invocation.parallel, names.size())) + QStringLiteral(" at a time: ") +
            names.join(QStringLiteral(", ")) + QLatin1Char('.'));
  // Modules already ended at listing were left out of the announcement above; each is reported
  // here so it still gets its line and event.
  for (int i = 0; i < rack.count(); ++i)
    if (rack.module(i).ended())
      onModuleFinished(i);  // not found, or several answer to its name
}

// Successes add their block count and time; only NotCaptured and NotReleased failures add the
// problem text, in parentheses with CRLFs turned to spaces.
void RackCommand::onModuleFinished(int index) {
  const ModuleUpdateState& m = session.rackUpdate.module(index);
  QString line = updateName(m) + QStringLiteral(": ") + updateStatus(m);
  if (m.succeeded())
    line += QStringLiteral(", ") + QString::number(m.total) + QStringLiteral(" blocks in ") + secondsText(m.took) +
            QStringLiteral(" s");
  else if (m.result == ModuleUpdateState::Result::NotCaptured || m.result == ModuleUpdateState::Result::NotReleased)
    line += QStringLiteral(" (") + QString(updateProblem(m)).replace(QStringLiteral("\r\n"), QStringLiteral(" ")) +
            QLatin1Char(')');
  out.say(line);
  // Each module gets both a line and a "module" event carrying the same facts the final result
  // lists.
  out.event(QStringLiteral("module"), resultFacts(m));
}

void RackCommand::onFinished() {
  const RackUpdate& rack = session.rackUpdate;
  QList<QStringList> rows{{QStringLiteral("MODULE"), QStringLiteral("ADDRESS"), QStringLiteral("BOOTLOAD ID"),
                           QStringLiteral("BLOCKS"), QStringLiteral("SECONDS"), QStringLiteral("RESULT")}};
  QJsonArray modules;
  for (int i = 0; i < rack.count(); ++i) {
    const ModuleUpdateState& m = rack.module(i);
    const QString netbios = m.module.netbiosName.trimmed();
    // The module column prefers the NetBIOS name, then the name as asked, then "-".
    rows.append({netbios.isEmpty() ? (m.asked.isEmpty() ? QStringLiteral("-") : m.asked) : netbios,
                 m.module.address.isNull() ? QStringLiteral("-") : m.module.address.toString(),
                 m.module.bootloadId().isEmpty() ? QStringLiteral("-") : m.module.bootloadId(),
                 QString::number(m.total), secondsText(m.took), updateStatus(m)});
    modules.append(resultFacts(m));
  }
  // With no module at all, no table is printed, not even its header.
  if (rack.count() > 0)
    for (const QString& line : table(rows))
      out.line(line);
  const QJsonObject figures{
      {QStringLiteral("modules"), modules},
      {QStringLiteral("summary"),
       QJsonObject{{QStringLiteral("modules"), rack.count()},
                   {QStringLiteral("programmed"), rack.succeeded()},
                   {QStringLiteral("failed"), rack.count() - rack.succeeded()},
                   {QStringLiteral("parallel"), invocation.parallel},
                   {QStringLiteral("seconds"), double(rack.took().count()) / 1000.0},
                   {QStringLiteral("leftCaptured"), QJsonArray::fromStringList(leftCapturedNames(rack))}}}};
  // Interrupted wins over everything; Done needs at least one module and every one succeeded, so 4
  // of 5 programmed gives Unit, and an empty rack gives Unit too.
  const ExitCode code = rack.interrupted()                                  ? ExitCode::Interrupted
                        : rack.count() > 0 && rack.succeeded() == rack.count() ? ExitCode::Done
                                                                              : ExitCode::Unit;
  finish(code, rackSummary(rack), figures);
}

void RackCommand::interrupt() {
  // An interrupt after the command has ended does nothing.
  if (ended())
    return;
  // While the rack update runs, it is interrupted and onFinished ends the command with its table
  // and figures; otherwise the base interrupt ends it.
  if (session.rackUpdate.running()) {
    session.rackUpdate.interrupt();  // ends through onFinished
    return;
  }
  Command::interrupt();
}

}  // namespace strovane::cli

#include "moc_rack_command.cpp"
