/*
 * Runs a multi-port programming station from the command line. start() checks the record store,
 * the record file and the ports, hands the resolved device paths to the session's Station and
 * starts it. The Station's slotChanged signal drives onSlotChanged, which prints a line and a JSON
 * event only for changes worthALine counts; shown_ keeps each slot's last printed state to compare
 * against. With scanning on, readScans passes whole lines of standard input to Station::scan.
 * interrupt() asks the Station to stop, and its allStopped signal leads to report(), which
 * finishes the command.
 */
#include "cli/station_command.h"

#include "cli/port_argument.h"
#include "production/run_step.h"
#include "session/unit_session.h"

#include <QDir>
#include <QJsonArray>
#include <QSocketNotifier>

#include <unistd.h>

namespace strovane::cli {

namespace {
constexpr int ScanLineAtMost = 256;  // a scanner's line; anything longer is not a record's name

QString recordText(const SlotState& state) {
  return QStringLiteral("record ") + QString::number(state.record) + QStringLiteral(" (") + state.instance +
         QLatin1Char(')');
}

// Optional fields appear only when they mean something: lastResult only once Stopped, record and
// instance only for a record number above zero, step only while Running, and relaySerial and text
// only when non-empty.
QJsonObject slotJson(const SlotState& state) {
  QJsonObject fields{{QStringLiteral("port"), state.port},
                     {QStringLiteral("state"), slotPhaseName(state.phase)}};
  if (state.phase == SlotState::Phase::Stopped && state.lastResult)
    fields.insert(QStringLiteral("lastResult"), slotPhaseName(*state.lastResult));
  if (state.record > 0) {
    fields.insert(QStringLiteral("record"), state.record);
    fields.insert(QStringLiteral("instance"), state.instance);
  }
  if (!state.relaySerial.isEmpty())
    fields.insert(QStringLiteral("relaySerial"), state.relaySerial);
  if (state.phase == SlotState::Phase::Running)
    fields.insert(QStringLiteral("step"), runStepName(state.step));
  if (!state.text.isEmpty())
    fields.insert(QStringLiteral("text"), state.text);
  return fields;
}

// Whether a change is news: a step, a phase, a record or a unit; not the slot's inner bookkeeping.
bool worthALine(const SlotState& before, const SlotState& now) {
  // A step change counts only while Running, so a step left over in a slot that has moved on never
  // prints a line by itself; fields not named here never do.
  return before.phase != now.phase || before.record != now.record || before.relaySerial != now.relaySerial ||
         (now.phase == SlotState::Phase::Running && before.step != now.step) || before.text != now.text;
}
}  // namespace

QString slotLine(const SlotState& state) {
  const QString port = state.port + QStringLiteral(": ");
  const QString unit = QStringLiteral("unit ") + state.relaySerial;
  switch (state.phase) {
    case SlotState::Phase::Stopped:
      return port + QStringLiteral("stopped");
    case SlotState::Phase::NoPort:
      return port + QStringLiteral("no port: ") + state.text;
    case SlotState::Phase::Waiting:
      return port + QStringLiteral("waiting for a unit");
    case SlotState::Phase::Claiming:
      return port + unit + QStringLiteral(": asking the record store for its record");
    case SlotState::Phase::Running:
      return port + QStringLiteral("programming ") + recordText(state) + QStringLiteral(" into ") + unit +
             QStringLiteral(": ") + runStepName(state.step);
    case SlotState::Phase::Passed:
      return port + QStringLiteral("PASS ") + recordText(state) + QStringLiteral(" into ") + unit + QStringLiteral(", ") +
             state.text;
    case SlotState::Phase::Failed:
      // A failure before any record was claimed (record 0) leaves the record part out, as in
      // "port: FAIL unit X: text".
      return port + QStringLiteral("FAIL ") + (state.record > 0 ? recordText(state) + QStringLiteral(", ") : QString()) +
             unit + QStringLiteral(": ") + state.text;
    case SlotState::Phase::Refused:
      return port + QStringLiteral("NOT RUN ") + unit + QStringLiteral(": ") + state.text;
    case SlotState::Phase::Unplugged:
      return port + QStringLiteral("UNPLUGGED ") + unit + QStringLiteral(" during ") + recordText(state) +
             QStringLiteral(": it holds part of the record; plug it in again, on any slot, to complete it (") +
             state.text + QLatin1Char(')');
  }
  // Reached only for a phase value outside the listed enumerators, and gives just "port: ".
  return port;
}

StationCommand::StationCommand(const CommandContext& context, QObject* parent) : Command(context, parent) {}

StationCommand::~StationCommand() = default;

void StationCommand::start() {
  // Each check ends the command with its own exit code before any port is resolved: no store, then
  // a record file that will not load, then one holding no record.
  if (!session.store) {
    finish(ExitCode::Failed, QStringLiteral("The station takes its records from the record store, and none is set up."));
    return;
  }
  if (const auto problem = session.records.loadFile(invocation.records)) {
    finish(ExitCode::PortOrFile, *problem);
    return;
  }
  if (session.records.table().size() == 0) {
    finish(ExitCode::BadInput, QDir::toNativeSeparators(invocation.records) + QStringLiteral(" holds no record."));
    return;
  }
  QStringList paths;
  for (const QString& given : invocation.ports) {
    const PortLookup lookup = findPort(given, session.ports);
    if (!lookup.port) {
      finish(ExitCode::PortOrFile, lookup.problem);
      return;
    }
    // Duplicates are judged by device path, not by the text given, so two different names that
    // resolve to the same device are refused too.
    if (paths.contains(lookup.port->devicePath)) {
      finish(ExitCode::BadInput, QStringLiteral("The port ") + lookup.port->name + QStringLiteral(" is given twice."));
      return;
    }
    paths.append(lookup.port->devicePath);
  }
  Station& station = session.station;
  // Slots follow the order of the ports given. shown_ is filled before slotChanged is connected,
  // so every slot has a baseline for its first change, and onSlotChanged can index it by slot
  // number.
  station.setPorts(paths);
  for (int i = 0; i < station.slotCount(); ++i)
    shown_.append(station.slot(i).state());
  // Signals are connected before startAll, so a change or a stop emitted while the slots start is
  // already seen.
  connect(&station, &Station::slotChanged, this, &StationCommand::onSlotChanged);
  connect(&station, &Station::allStopped, this, &StationCommand::report);
  session.startStore();
  if (invocation.scan) {
    scans_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(scans_.get(), &QSocketNotifier::activated, this, &StationCommand::readScans);
  }
  station.startAll();
}

void StationCommand::onSlotChanged(int slot) {
  const SlotState& now = session.station.slot(slot).state();
  // Signals for a slot index beyond those snapshotted in start() are skipped; shown_ is updated
  // only when a line is actually printed.
  if (slot >= shown_.size() || !worthALine(shown_[slot], now))
    return;
  shown_[slot] = now;
  out.line(slotLine(now));
  out.event(QStringLiteral("slot"), slotJson(now));
}

// A scanner types a line and Enter; lines are taken as whole lines only.
void StationCommand::readScans() {
  // Each activation reads at most 256 bytes, so a line can arrive over several reads; bytes
  // accumulate in scanBuffer_ until a newline ends them.
  char buffer[ScanLineAtMost];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  // A return of zero (end of file) or of -1 (a read error) both disable the notifier, so no
  // further activations come.
  if (n <= 0) {
    scans_->setEnabled(false);  // the end of the scans (or of standard input): the station goes on without them
    return;
  }
  scanBuffer_.append(buffer, qsizetype(n));
  qsizetype end = 0;
  while ((end = scanBuffer_.indexOf('\n')) >= 0) {
    // trimmed() also drops a carriage return, so scanners ending lines with CR LF work. The line
    // and its newline are removed before the scan is handled, so the loop moves on to the next
    // line.
    const QString text = QString::fromUtf8(scanBuffer_.first(end)).trimmed();
    scanBuffer_.remove(0, end + 1);
    // Blank lines, and any line read after interrupt(), are consumed but never passed to the
    // Station or reported.
    if (text.isEmpty() || stopping_)
      continue;
    const ScanAnswer answer = session.station.scan(text);
    QJsonObject fields{{QStringLiteral("scan"), text},
                       {QStringLiteral("accepted"), answer.accepted},
                       {QStringLiteral("text"), answer.text}};
    if (answer.record > 0)
      fields.insert(QStringLiteral("record"), answer.record);
    if (answer.accepted)
      fields.insert(QStringLiteral("port"), session.station.slot(answer.slot).devicePath());
    out.line(QStringLiteral("scan ") + text + QStringLiteral(": ") + answer.text);
    out.event(QStringLiteral("scan"), fields);
  }
  // Only an unfinished remainder is limited. For example, 300 bytes with no newline arrive as 256
  // and then 44; after the second read, the 300 buffered bytes exceed 256 and are dropped with a
  // message. A complete line is handled above, before this check.
  if (scanBuffer_.size() > ScanLineAtMost) {
    out.say(QStringLiteral("A scan longer than ") + QString::number(ScanLineAtMost) +
            QStringLiteral(" characters was set aside: it names no record."));
    scanBuffer_.clear();
  }
}

void StationCommand::interrupt() {
  // A second interrupt, or one after the command has ended, does nothing; stopping_ also makes
  // readScans ignore further scans.
  if (ended() || stopping_)
    return;
  stopping_ = true;
  out.say(QStringLiteral("Stopping: no new unit is started; a run under way ends first."));
  session.station.stopAll();  // ends through report()
}

void StationCommand::report() {
  QJsonArray slots;
  int passed = 0;
  int failed = 0;
  QStringList lines;
  const Station& station = session.station;
  for (int i = 0; i < station.slotCount(); ++i) {
    SlotState state = station.slot(i).state();
    // The JSON keeps the slot's actual state (Stopped with a lastResult), while the text line
    // takes the last result as its phase, so it reads "PASS …" rather than "stopped".
    slots.append(slotJson(state));
    if (state.lastResult)
      state.phase = *state.lastResult;  // the report says what the slot showed last
    lines.append(slotLine(state));
  }
  // Totals come from the Station's progress, not from counting slots, because a slot's state holds
  // only its last result.
  const StationProgress progress = station.progress();
  passed = progress.passedHere;
  failed = progress.failedHere;
  const QString text = QStringLiteral("Stopped: ") + QString::number(passed) + QStringLiteral(" passed, ") +
                       QString::number(failed) + QStringLiteral(" failed on ") + QString::number(station.slotCount()) +
                       (station.slotCount() == 1 ? QStringLiteral(" slot.\n") : QStringLiteral(" slots.\n")) +
                       lines.join(QLatin1Char('\n'));
  // report() always finishes with ExitCode::Interrupted, whatever the slots' results.
  finish(ExitCode::Interrupted, text,
         {{QStringLiteral("slots"), slots},
          {QStringLiteral("passed"), passed},
          {QStringLiteral("failed"), failed},
          {QStringLiteral("records"), progress.records},
          {QStringLiteral("programmed"), progress.programmed}});
}

}  // namespace strovane::cli

#include "moc_station_command.cpp"
