/*
 * Carries out the program command. It loads the record file and either picks one record by number
 * or Instance, or, with --next, offers every valid record to the store, which claims one. It then
 * finds the port and starts the claimed run. While the run goes on, its lines and steps and the
 * store's claims go to the output as messages and events. The run ends through onEnded as a
 * refusal, a stop before running, or a run; each becomes an exit code, a text and a JSON figures
 * object, and a store write outcome can change the code.
 */
#include "cli/program_command.h"

#include "bytes/byte_values.h"
#include "cli/port_argument.h"
#include "cli/record_problems.h"
#include "production/record_fields.h"
#include "production/run_step.h"
#include "session/claimed_run.h"
#include "session/unit_session.h"

#include <QDir>

namespace strovane::cli {

// A completed run is Done. Port and file failures share PortOrFile. A held line, or no failure on
// a run that did not complete, falls through to Failed.
ExitCode exitCodeOf(const RunOutcome& outcome) {
  if (outcome.completed)
    return ExitCode::Done;
  switch (outcome.failure) {
    case RunFailure::NoPort:
    case RunFailure::PortUnavailable:
    case RunFailure::PortLost:
    case RunFailure::LogFile:
    case RunFailure::OutputFile:
      return ExitCode::PortOrFile;
    case RunFailure::Unit:
      return ExitCode::Unit;
    case RunFailure::Interrupted:
      return ExitCode::Interrupted;
    case RunFailure::NoLeaveToWrite:
    case RunFailure::LeaseRanOut:
      return ExitCode::RecordTaken;
    case RunFailure::LineHeld:
    case RunFailure::None:
      break;
  }
  return ExitCode::Failed;
}

// ConflictUnknown reads "bound_to_this_unit"; any other outcome, Conflict included, reads
// "two_units".
QString conflictKindToken(WriteOutcome outcome) {
  return outcome == WriteOutcome::ConflictUnknown ? QStringLiteral("bound_to_this_unit") : QStringLiteral("two_units");
}

namespace {
// These are the tokens for the JSON "failure" field; a value outside the enum gives an empty
// string.
QString failureToken(RunFailure failure) {
  switch (failure) {
    case RunFailure::None:
      return QStringLiteral("none");
    case RunFailure::LineHeld:
      return QStringLiteral("line_held");
    case RunFailure::NoPort:
      return QStringLiteral("no_port");
    case RunFailure::PortUnavailable:
      return QStringLiteral("port_unavailable");
    case RunFailure::PortLost:
      return QStringLiteral("port_lost");
    case RunFailure::LogFile:
      return QStringLiteral("log_file");
    case RunFailure::OutputFile:
      return QStringLiteral("output_file");
    case RunFailure::Unit:
      return QStringLiteral("unit");
    case RunFailure::Interrupted:
      return QStringLiteral("interrupted");
    case RunFailure::NoLeaveToWrite:
      return QStringLiteral("no_leave_to_write");
    case RunFailure::LeaseRanOut:
      return QStringLiteral("lease_ran_out");
  }
  return {};
}

// Only facts that are not empty go in, so a step that learned nothing gives {}.
QJsonObject factsJson(const UnitFacts& unit) {
  QJsonObject facts;
  const std::pair<const char*, const QString*> named[] = {
      {"relaySerial", &unit.relaySerial},   {"displaySerial", &unit.displaySerial},
      {"humanSerial", &unit.humanSerial},   {"relayVersion", &unit.relayVersion},
      {"displayVersion", &unit.displayVersion}};
  for (const auto& [name, value] : named)
    if (!value->isEmpty())
      facts.insert(QLatin1String(name), *value);
  return facts;
}
}  // namespace

// Returns the record's zero-based row, or nothing after finishing with BadInput. The --record
// number is one-based: 3 gives row 2.
std::optional<int> ProgramCommand::chooseRecord() {
  const RecordTable& table = session.records.table();
  const QString file = QDir::toNativeSeparators(invocation.records);
  if (invocation.recordNumber) {
    const int number = *invocation.recordNumber;
    // A number past the table's end is refused with the count the file holds, in the singular for
    // one record.
    if (number > table.size()) {
      finish(ExitCode::BadInput, QStringLiteral("There is no record ") + QString::number(number) + QStringLiteral(": ") +
                                     file + QStringLiteral(" holds ") + QString::number(table.size()) +
                                     (table.size() == 1 ? QStringLiteral(" record.") : QStringLiteral(" records.")));
      return std::nullopt;
    }
    return number - 1;
  }
  QStringList matches;
  int index = -1;
  // Every row is scanned so that duplicates are found. index keeps the last match and is used only
  // when there was exactly one.
  for (qsizetype row = 0; row < table.size(); ++row)
    if (table.field(row, production::Instance) == invocation.instance) {
      matches.append(QString::number(row + 1));
      index = int(row);
    }
  if (matches.isEmpty()) {
    finish(ExitCode::BadInput, QStringLiteral("No record of ") + file + QStringLiteral(" has the Instance \"") +
                                   invocation.instance + QStringLiteral("\"."));
    return std::nullopt;
  }
  if (matches.size() > 1) {
    finish(ExitCode::BadInput, QStringLiteral("Records ") + matches.join(QStringLiteral(", ")) + QStringLiteral(" of ") +
                                   file + QStringLiteral(" all have the Instance \"") + invocation.instance +
                                   QStringLiteral("\": choose one with --record."));
    return std::nullopt;
  }
  return index;
}

void ProgramCommand::start() {
  // A record file that cannot be loaded fails as PortOrFile before any record or port is looked
  // at.
  if (const auto problem = session.records.loadFile(invocation.records)) {
    finish(ExitCode::PortOrFile, *problem);
    return;
  }
  if (invocation.next) {
    startNext();
    return;
  }
  const std::optional<int> index = chooseRecord();
  if (!index)
    return;
  // Choosing the record makes the session's check describe this row, which is what the next line
  // reads.
  session.records.chooseRecord(*index);
  const production::RecordCheck& check = session.records.check();
  const int number = *index + 1;
  const QString instance = session.records.table().field(*index, production::Instance);
  // A record that fails its checks ends the command before the port is looked up; each failing
  // field goes on an indented line of its own.
  if (!check.valid()) {
    finish(ExitCode::BadInput,
           QStringLiteral("Record ") + QString::number(number) + QStringLiteral(" (") + instance +
               QStringLiteral(") fails its checks; nothing was sent to the unit:\n  ") +
               failingFields(check).join(QStringLiteral("\n  ")),
           {{QStringLiteral("record"), number}, {QStringLiteral("failing"), failingFieldsJson(check)}});
    return;
  }
  const std::optional<QString> devicePath = portPath();
  if (!devicePath)
    return;
  // Signals are connected before the run starts, so whatever the run emits once started is
  // received.
  watchRun();
  if (!session.claimedRun.start({check, number, *devicePath}, invocation.rework))
    finish(ExitCode::Failed, QStringLiteral("The run could not be started."));
}

void ProgramCommand::startNext() {
  // --next needs a record store. Without one the command fails before any port is looked up.
  if (!session.store) {
    finish(ExitCode::Failed, QStringLiteral("--next takes the next free record from the record store, and none is set up."));
    return;
  }
  const std::optional<QString> devicePath = portPath();
  if (!devicePath)
    return;
  // Every record of the file that passes its checks, in the file's order: the store claims the first it has free.
  QList<RunRequest> choices;
  const RecordTable& table = session.records.table();
  // Each record is chosen in turn to read its check, which leaves the session's chosen record at
  // the last row.
  for (int index = 0; index < table.size(); ++index) {
    session.records.chooseRecord(index);
    if (session.records.check().valid())
      choices.append({session.records.check(), index + 1, *devicePath});
  }
  if (choices.isEmpty()) {
    finish(ExitCode::BadInput, QStringLiteral("No record of ") + QDir::toNativeSeparators(invocation.records) +
                                   QStringLiteral(" passes its checks; nothing was sent to the unit."));
    return;
  }
  watchRun();
  if (!session.claimedRun.startNext(choices))
    finish(ExitCode::Failed, QStringLiteral("The run could not be started."));
}

// Returns the device path, or finishes with PortOrFile and the lookup's message and returns
// nothing; each caller simply returns when there is nothing.
std::optional<QString> ProgramCommand::portPath() {
  const PortLookup lookup = findPort(invocation.port, session.ports);
  if (!lookup.port) {
    finish(ExitCode::PortOrFile, lookup.problem);
    return std::nullopt;
  }
  return lookup.port->devicePath;
}

void ProgramCommand::watchRun() {
  const ProgramUnitRun& run = session.programRun;
  // Each run line goes out as a message for a person and, with --json, also as a "line" event.
  connect(&run, &ProgramUnitRun::lineShown, this, [this](const QString& line) {
    out.say(line);
    out.event(QStringLiteral("line"), {{QStringLiteral("text"), line}});
  });
  connect(&run, &ProgramUnitRun::stepStarted, this, [this](RunStep step) {
    out.event(QStringLiteral("step"), {{QStringLiteral("step"), runStepName(step)}, {QStringLiteral("state"), QStringLiteral("started")}});
  });
  // A step's end reads "ended" or "failed" and carries whatever unit facts came with it.
  connect(&run, &ProgramUnitRun::stepEnded, this, [this](RunStep step, bool ok, const UnitFacts& facts) {
    out.event(QStringLiteral("step"), {{QStringLiteral("step"), runStepName(step)},
                                       {QStringLiteral("state"), ok ? QStringLiteral("ended") : QStringLiteral("failed")},
                                       {QStringLiteral("unit"), factsJson(facts)}});
  });
  connect(&session.claimedRun, &ClaimedRun::ended, this, &ProgramCommand::onEnded);
  // Claims are reported only when there is a store, and only a successful claim becomes an event;
  // refusals arrive through onEnded.
  if (session.store) {
    connect(session.store.get(), &RecordStore::claimed, this, [this](const Claim& claim) {
      if (claim.outcome == Claim::Outcome::Claimed)
        out.event(QStringLiteral("claim"), {{QStringLiteral("record"), claim.number},
                                            {QStringLiteral("instance"), session.records.table().field(claim.number - 1, production::Instance)}});
    });
    // The store starts only after its claimed signal is connected.
    session.startStore();
  }
}

void ProgramCommand::onRefused(const Claim& claim) {
  // A claim number of zero or less has no row, so the Instance is left empty.
  const QString instance =
      claim.number > 0 ? session.records.table().field(claim.number - 1, production::Instance) : QString();
  QString text = refusalText(claim, instance, QDateTime::currentDateTime());
  // Unreachable keeps StoreUnreachable; every other refusal is RecordTaken. For NoneFree the note
  // is a sentence of its own, while for the others it continues the refusal text after a
  // semicolon.
  ExitCode code = ExitCode::StoreUnreachable;
  if (claim.outcome == Claim::Outcome::NoneFree) {
    code = ExitCode::RecordTaken;
    text += QStringLiteral(" Nothing was sent to the unit.");
  } else if (claim.outcome != Claim::Outcome::Unreachable) {
    code = ExitCode::RecordTaken;
    text += QStringLiteral("; nothing was sent to the unit.");
    // Only a record that was already programmed points the user to --rework.
    if (claim.outcome == Claim::Outcome::Programmed)
      text += QStringLiteral(" Give --rework to program it again into a returned unit.");
  }
  // Unreachable, and any value not listed, reads "unreachable".
  const auto claimToken = [](Claim::Outcome outcome) {
    switch (outcome) {
      case Claim::Outcome::Claimed:
        return QStringLiteral("claimed");
      case Claim::Outcome::HeldElsewhere:
        return QStringLiteral("held_elsewhere");
      case Claim::Outcome::Programmed:
        return QStringLiteral("programmed");
      case Claim::Outcome::NoneFree:
        return QStringLiteral("none_free");
      case Claim::Outcome::Unreachable:
        break;
    }
    return QStringLiteral("unreachable");
  };
  finish(code, text, {{QStringLiteral("record"), claim.number}, {QStringLiteral("instance"), instance},
                      {QStringLiteral("claim"), claimToken(claim.outcome)}, {QStringLiteral("sentAnything"), false}});
}

// The one value the claimed run ends with, as the window renders it too.
void ProgramCommand::onEnded(const ClaimedRunEnd& end) {
  // Each kind finishes the command once: through onRefused, through the interrupted message, or
  // through ran.
  switch (end.kind) {
    case ClaimedRunEnd::Kind::Refused:
      onRefused(end.claim);
      return;
    case ClaimedRunEnd::Kind::StoppedBeforeRun:
      finish(ExitCode::Interrupted, QStringLiteral("Interrupted before the run began: nothing was sent to the unit."));
      return;
    case ClaimedRunEnd::Kind::Ran:
      ran(end);
      return;
  }
}

void ProgramCommand::ran(const ClaimedRunEnd& end) {
  const RunOutcome& outcome = end.run;
  QString logLine = outcome.logLine;
  logLine.remove(CrLf);
  // outcome.recordNumber is one-based, so its Instance is read from the row one before it.
  QJsonObject figures{
      {QStringLiteral("record"), outcome.recordNumber},
      {QStringLiteral("instance"), session.records.table().field(outcome.recordNumber - 1, production::Instance)},
      {QStringLiteral("completed"), outcome.completed},
      {QStringLiteral("unitProgrammed"), outcome.unitProgrammed},
      {QStringLiteral("sentAnything"), outcome.sentAnything},
      {QStringLiteral("stoppedAt"), runStepName(outcome.stoppedAt)},
      {QStringLiteral("failure"), failureToken(outcome.failure)},
      {QStringLiteral("logLine"), logLine},
      {QStringLiteral("relaySerial"), outcome.unit.relaySerial},
      {QStringLiteral("displaySerial"), outcome.unit.displaySerial},
      {QStringLiteral("humanSerial"), outcome.unit.humanSerial},
      {QStringLiteral("relayVersion"), outcome.unit.relayVersion},
      {QStringLiteral("displayVersion"), outcome.unit.displayVersion},
  };
  QString text = outcome.text;
  // The run's own words for a log or output file it could not open say so already.
  const bool toldNothingSent = outcome.failure == RunFailure::LogFile || outcome.failure == RunFailure::OutputFile;
  // Example: a run that did not complete with sentAnything false gets ". Nothing was sent to the
  // unit." appended to its text.
  if (!outcome.completed && !outcome.sentAnything && !toldNothingSent)
    text += QStringLiteral(". Nothing was sent to the unit.");
  // No write outcome means there was no store, so the run's own exit code and text stand.
  if (!end.written) {
    finish(exitCodeOf(outcome), text, figures);
    return;
  }
  // With a store, where the result went.
  const WriteOutcome written = *end.written;
  const QString& problem = end.problem;
  const bool conflict = written == WriteOutcome::Conflict || written == WriteOutcome::ConflictUnknown;
  // A conflicting write still counts as stored. Journaled is set separately, so stored and
  // journaled are never both true.
  figures.insert(QStringLiteral("stored"), written == WriteOutcome::Stored || conflict);
  figures.insert(QStringLiteral("conflict"), conflict);
  if (conflict)
    figures.insert(QStringLiteral("conflictKind"), conflictKindToken(written));
  figures.insert(QStringLiteral("journaled"), written == WriteOutcome::Journaled);
  ExitCode code = exitCodeOf(outcome);
  // When a run had no leave to write because the store could not be reached, StoreUnreachable is
  // reported instead of RecordTaken.
  if (outcome.failure == RunFailure::NoLeaveToWrite && end.leaveCheck == ClaimCheck::Unreachable)
    code = ExitCode::StoreUnreachable;
  // The write outcome can override the run's code: a conflict gives RecordTaken and a lost result
  // gives PortOrFile, while Stored and Journaled keep it. Example: a completed run whose result
  // was Lost exits PortOrFile.
  switch (written) {
    case WriteOutcome::Stored:
      break;
    case WriteOutcome::Conflict:
    case WriteOutcome::ConflictUnknown:
      // The unit holds the record, and so may another: the line stops here until someone looks.
      code = ExitCode::RecordTaken;
      text += QLatin1Char('\n') + conflictText(written);
      break;
    case WriteOutcome::Lost:
      figures.insert(QStringLiteral("storeProblem"), problem);
      code = ExitCode::PortOrFile;
      text += QStringLiteral("\nThe run's result could not be written anywhere: ") + problem;
      break;
    case WriteOutcome::Journaled:
      figures.insert(QStringLiteral("storeProblem"), problem);
      text += QLatin1Char('\n') + journaledText(outcome.unitProgrammed, problem);
      break;
  }
  finish(code, text, figures);
}

void ProgramCommand::interrupt() {
  // Once the command has ended, a further interrupt does nothing. The base command's interrupt
  // applies only when no run is busy and no result is being written.
  if (ended())
    return;
  if (session.claimedRun.busy()) {
    session.claimedRun.interrupt();  // ends through onEnded
    return;
  }
  if (!session.claimedRun.writingResult())  // a result being written is waited for
    Command::interrupt();
}

}  // namespace strovane::cli

#include "moc_program_command.cpp"
