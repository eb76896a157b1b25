/*
 * Programs one unit over the serial line from a record by walking a fixed table of rows. plan()
 * builds the table once, and runNext() runs it from next_, skipping rows whose condition fails. It
 * returns whenever it must wait: on the pause timer, on a reply or its time-out, or on leave to
 * write. onReply() and the reply timer both lead to answered(), which calls the row's take or
 * noAnswer member and then either resumes runNext() or ends the run through finish(). facts_
 * collects what the replies teach and feeds later requests and row conditions. Every run that has
 * begun ends in finish() or complete(), both through end(), which resets the engine state and
 * emits finished().
 */
#include "production/program_unit_run.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/timer.h"
#include "production/human_serial.h"
#include "production/production_requests.h"
#include "serial/port_selection.h"
#include "serial/serial_link.h"

#include <QLocale>
#include <QLoggingCategory>

// Messages below info level are off by default for this category; in this file only finish()
// writes to it.
Q_LOGGING_CATEGORY(lcRun, "strovane.production.run", QtInfoMsg)

namespace strovane {

using namespace production;

namespace {

using reply::HighestUnitIdByte;
using reply::RelayIdentitySize;
using reply::ReplyData;
using reply::VersionReplySize;
using reply::versionText;
// The unit ID byte's offset in the relay's memory layout, shifted past the reply header so it
// indexes the relay identity reply directly.
constexpr int ReplyUnitIdByte = ReplyData + serial::memory::UnitIdByte;
// answered() accepts a display serial reply only at exactly this size: the header followed by the
// serial bytes.
constexpr int DisplaySerialSize = ReplyData + serial::reply::SerialSize;
// A human serial read reply is the header plus the whole stored serial, so takeHumanSerial() can
// take everything after ReplyData.
constexpr int HumanSerialReplySize = ReplyData + serial::memory::HumanSerialSize;
// Record numbers are zero-padded in the log: record 42 is written as "Rec00042".
constexpr int RecordNumberDigits = 5;

// Only the low byte is shown, because the value is cast to quint8 first: 0x161 prints as the byte
// 0x61.
QString hex2(qint16 value) { return hexOfFirstByte(bytes({quint8(value)})); }
// The human-readable serial number as the log shows it: its fifteen characters, then its variant byte as a number
// between the marks that tell how it was found.
QString marked(const QByteArray& held, QChar open, QChar close) {
  // Callers pass the data of a reply already checked for size, so held is not empty here; the last
  // byte is read as unsigned, so 0xFF prints as 255.
  return QString::fromLatin1(held.left(15)) + open + QString::number(quint8(held.back())) + close;
}
// The relay's bus address for a unit ID byte: the alias 0x61 addresses it as 1.
qint16 relayAddressOf(qint16 idByte) { return idByte == serial::unit_id::AliasOfOne ? serial::unit_id::AliasTarget : idByte; }

}  // namespace

// The link, port, owner, port selection and clock are held by reference and must outlive the run.
// The pause timer's IdSettle is only its starting interval, because each Wait row restarts it with
// its own wait.
ProgramUnitRun::ProgramUnitRun(SerialLink& link, SerialPort& port, LineOwner& owner, PortSelection& ports,
                               TimerFactory& timers, const Clock& clock, const ProductionFiles& files, QObject* parent)
    : QObject(parent),
      link_(link),
      port_(port),
      owner_(owner),
      ports_(ports),
      clock_(clock),
      log_(files.log, files.logLines),
      output_(files.output),
      replyTimer_(timers.createSingleShot(ReplyTimeout)),
      pauseTimer_(timers.createSingleShot(IdSettle)) {
  // A time-out counts as an empty reply, and answered() ignores it unless an Ask row is waiting.
  connect(replyTimer_.get(), &Timer::timeout, this, [this] { answered({}); });
  // The end of a fixed wait resumes the plan at the row after the Wait.
  connect(pauseTimer_.get(), &Timer::timeout, this, &ProgramUnitRun::runNext);
  // A line lost while the unit is to answer is no answer; the step fails with its own text, and the reason.
  connect(&port_, &SerialPort::vanished, this, [this] {
    // This only sets a flag: the row under way still ends by time-out or by the port closing, and
    // the flag later makes finish() report PortLost with the reason appended.
    if (busy_)
      lineLost_ = true;
  });
  // A port that closes while an answer is awaited ends the wait at once instead of running out the
  // timer. A close outside an Ask, such as the reopen in reopenAt(), is ignored.
  connect(&port_, &SerialPort::openChanged, this, [this](bool open) {
    if (!open && awaiting_)
      answered({});
  });
}

// Only the log line is written here; no signals are emitted and the port is not released from this
// path.
ProgramUnitRun::~ProgramUnitRun() {
  // The window is closing in the middle of a run: the run's log line is ended, saying so.
  if (busy_)
    logLine(StoppedByClose);
}

// Goes through finish(), so the label, the log line, the port release and finished() happen as for
// any failure; it does nothing when no run is under way.
void ProgramUnitRun::interrupt() {
  if (busy_)
    finish({RunFailure::Interrupted, StoppedByClose, StoppedByClose, LogEnd::Line});
}

// The flag is set even before the Gate row is reached, so runNext() will skip that row later.
// std::exchange clears atGate_ before resuming, so the resumed run is not still seen as waiting
// for leave.
void ProgramUnitRun::allowWrites() {
  writesAllowed_ = true;
  if (std::exchange(atGate_, false))
    runNext();
}

// The deadline only moves later: given 10 s and then 8 s, it stays at 10 s.
void ProgramUnitRun::setWriteDeadline(Clock::Boot::time_point deadline) {
  if (!writeDeadline_ || deadline > *writeDeadline_)
    writeDeadline_ = deadline;
}

// min() lies before any "now + WriteMargin", so the next identity write ends the run; a later
// setWriteDeadline() still raises it, since every deadline exceeds min().
void ProgramUnitRun::endWriteLeave() { writeDeadline_ = Clock::Boot::time_point::min(); }

// With no deadline the leave never runs out. Otherwise it runs out once now + 500 ms reaches the
// deadline: with a deadline at 10.0 s and now at 9.6 s, 10.1 ≥ 10.0, so the run stops.
// identitySent tells apart a stop before the first identity write from one after it.
std::optional<ProgramUnitRun::Ending> ProgramUnitRun::leaveRanOut() const {
  if (!writeDeadline_ || clock_.bootNow() + WriteMargin < *writeDeadline_)
    return std::nullopt;
  if (!outcome_.identitySent) {
    const QString text = QStringLiteral("Nothing was written to the unit: this bench's claim on the record ran out");
    return Ending{RunFailure::NoLeaveToWrite, text, text, LogEnd::Line};
  }
  const QString text = QStringLiteral("Stopped: this bench's claim on record ") + QString::number(recordNumber_) +
                       QStringLiteral(" ran out while the unit was being written; the unit holds part of the record.");
  return Ending{RunFailure::LeaseRanOut, text, text, LogEnd::Line};
}

// Works at the gate and earlier in the run, for example during the display code. It returns false
// when no run is under way or once leave has been given.
bool ProgramUnitRun::stopBeforeWriting(const QString& why) {
  if (!busy_ || writesAllowed_)
    return false;
  const QString text = QStringLiteral("Nothing was written to the unit: ") + why;
  finish({RunFailure::NoLeaveToWrite, text, text, LogEnd::Line});
  return true;
}

// ---- The plan

ProgramUnitRun::Ending ProgramUnitRun::failed(const QString& text) { return {RunFailure::Unit, text, text, LogEnd::Line}; }

// Built from the ID to be written, not the one read, because the memory writes come after the unit
// ID has been changed. A master's 0x61 maps to address 1, then gets DisplayOffset added.
quint8 ProgramUnitRun::RunFacts::recordDisplayAddress() const {
  return quint8(relayAddressOf(unitIdToWrite) + serial::address::DisplayOffset);
}

// The whole run, one row a line: what is sent (built from what the run knows), the answer wanted, and what it teaches.
const QList<ProgramUnitRun::Row>& ProgramUnitRun::plan() {
  using K = Row::Kind;
  using S = RunStep;
  using F = const RunFacts&;
  // Built on first use and shared by every run. Request and Condition are plain function pointers,
  // so each lambda captures nothing and gets its per-row data only through the facts and the row's
  // index.
  static const QList<Row> rows = [] {
    QList<Row> all{
        {.step = S::Identity, .kind = K::Ask, .request = [](F, int) { return request::relayIdentity(); },
         .answerSize = RelayIdentitySize, .take = &ProgramUnitRun::takeRelayIdentity,
         .failure = QStringLiteral("Could not acquire relay serial number")},
        {.step = S::Identity, .kind = K::Ask, .request = [](F f, int) { return request::displaySerial(f.displayAddress()); },
         .answerSize = DisplaySerialSize, .take = &ProgramUnitRun::takeDisplaySerial,
         .noAnswer = &ProgramUnitRun::displaySerialMissing},
        // No display at the working speed: perhaps it waits in its bootloader, which hears only 9600 baud.
        {.step = S::Identity, .kind = K::Speed, .baud = LineSettings::Slow, .when = [](F f) { return f.displayMissing; }},
        {.step = S::Identity, .kind = K::Ask, .request = [](F f, int) { return request::displayBootloaderProbe(f.relaySerial); },
         .take = &ProgramUnitRun::takeBootloaderProbe, .noAnswer = &ProgramUnitRun::bootloaderProbeUnanswered,
         .when = [](F f) { return f.displayMissing; }},
        {.step = S::Identity, .kind = K::Ask, .request = [](F f, int) { return request::humanSerialRead(f.relayAddress()); },
         .answerSize = HumanSerialReplySize, .take = &ProgramUnitRun::takeHumanSerial,
         .failure = QStringLiteral("Could not acquire human readable serial number")},
        // A human-readable serial number other than the one the relay serial calls for is written, and read back.
        {.step = S::Identity, .kind = K::Tell,
         .request = [](F f, int) { return request::humanSerialWrite(f.relayAddress(), f.relaySerial, f.expectedHuman); },
         .when = [](F f) { return f.rewriteHuman; }},
        {.step = S::Identity, .kind = K::Wait, .wait = HumanSerialSettle, .when = [](F f) { return f.rewriteHuman; }},
        {.step = S::Identity, .kind = K::Ask, .request = [](F f, int) { return request::humanSerialRead(f.relayAddress()); },
         .answerSize = HumanSerialReplySize, .take = &ProgramUnitRun::takeHumanSerialAgain,
         .failure = QStringLiteral("Could not obtain human readable serial number"), .when = [](F f) { return f.rewriteHuman; }},
        {.step = S::Identity, .kind = K::Act, .work = &ProgramUnitRun::checkUnitType},

        {.step = S::Versions, .kind = K::Ask, .request = [](F f, int) { return request::version(f.relayAddress()); },
         .index = int(Processor::Relay), .answerSize = VersionReplySize, .take = &ProgramUnitRun::takeVersion,
         .failure = QStringLiteral("Could not acquire relay version")},
        {.step = S::Versions, .kind = K::Wait, .wait = VersionGap},
        {.step = S::Versions, .kind = K::Ask, .request = [](F f, int) { return request::version(f.displayAddress()); },
         .index = int(Processor::Display), .answerSize = VersionReplySize, .take = &ProgramUnitRun::takeVersion,
         .failure = QStringLiteral("Could not acquire display version")},

        // The display's code blocks go to its bootloader, which hears only 9600 baud; then it starts again.
        {.step = S::DisplayCode, .kind = K::Tell,
         .request = [](F f, int) { return request::displayBootloadEnter(f.displayAddress(), f.relaySerial); }},
        {.step = S::DisplayCode, .kind = K::Speed, .baud = LineSettings::Slow},
        {.step = S::DisplayCode, .kind = K::Wait, .wait = BootloaderSettle},
    };
    // One Ask row per display code block; its index selects the block from DisplayCodeBlocks.
    for (int block = 0; block < int(DisplayCodeBlocks.size()); ++block)
      all.append({.step = S::DisplayCode, .kind = K::Ask,
                  .request = [](F f, int i) { return request::displayCodeBlock(f.relaySerial, *DisplayCodeBlocks[size_t(i)]); },
                  .index = block, .answerSize = serial::ack::Size, .take = &ProgramUnitRun::takeCodeBlockAck,
                  .noAnswer = &ProgramUnitRun::codeBlockUnanswered});
    // After the last block come a gap, the bootloader leave, a settle wait and the message, and
    // then the line goes back to the working speed before the Gate.
    all << Row{.step = S::DisplayCode, .kind = K::Wait, .wait = LeaveGap}
        << Row{.step = S::DisplayCode, .kind = K::Tell,
               .request = [](F f, int) { return request::displayBootloadLeave(f.relaySerial); }}
        << Row{.step = S::DisplayCode, .kind = K::Wait, .wait = LeaveSettle}
        << Row{.step = S::DisplayCode, .kind = K::Act, .work = &ProgramUnitRun::displayCodeUpdated}
        << Row{.step = S::DisplayCode, .kind = K::Speed, .baud = LineSettings::Fast}

        // The unit ID is the first of the record's identity the unit hears: from here on it may hold part of it.
        << Row{.step = S::LeaveToWrite, .kind = K::Gate}
        << Row{.step = S::UnitId, .kind = K::Ask,
               .request = [](F f, int) { return request::setUnitId(f.relaySerial, quint8(f.unitIdToWrite)); },
               .take = &ProgramUnitRun::takeUnitId, .failure = QStringLiteral("Could not set unit ID"),
               .writesIdentity = true}
        << Row{.step = S::UnitId, .kind = K::Wait, .wait = IdSettle};
    // One row per memory write; start() asserts that facts_.writes has exactly MemoryWriteCount
    // entries, because these rows index it.
    for (int write = 0; write < MemoryWriteCount; ++write)
      all.append({.step = S::MemoryWrites, .kind = K::Ask,
                  .request = [](F f, int i) {
                    const MemoryWrite& w = f.writes[i];
                    return request::memoryWrite(f.recordDisplayAddress(), w.start, w.data);
                  },
                  .index = write, .take = &ProgramUnitRun::takeMemoryEcho,
                  .noAnswer = &ProgramUnitRun::memoryWriteUnanswered, .writesIdentity = true});
    // The last row; complete() ends the run, so runNext()'s loop stops because busy_ is then
    // false.
    all << Row{.step = S::RecordOutput, .kind = K::Act, .work = &ProgramUnitRun::completeRun};
    return all;
  }();
  return rows;
}

// ---- The engine

void ProgramUnitRun::enterStep(RunStep step) {
  // Consecutive rows of the same step announce it only once. The step being left is reported as
  // ended ok, because a step is left only when all its rows have passed; Start is never reported.
  if (step == outcome_.stoppedAt)
    return;
  lineFinal();  // a step adds to no line of the one before
  if (outcome_.stoppedAt != RunStep::Start)
    Q_EMIT stepEnded(outcome_.stoppedAt, true, outcome_.unit);
  outcome_.stoppedAt = step;
  Q_EMIT stepStarted(step);
  Q_EMIT changed();
}

// Tell, Speed and Act rows run on without waiting. The loop returns at a Wait, an Ask, the Gate or
// any ending, and next_ is advanced before dispatch so answered() finds the current row at next_ -
// 1.
void ProgramUnitRun::runNext() {
  const QList<Row>& rows = plan();
  while (busy_ && next_ < rows.size()) {
    const Row& row = rows[next_++];
    if (row.when && !row.when(facts_))
      continue;
    // The Gate is skipped when leave was never asked for (askBeforeWriting false) or has already
    // been given.
    if (row.kind == Row::Kind::Gate && writesAllowed_)
      continue;  // a run that asks no leave has no such step
    // The check runs before every identity row, each memory write included. identitySent is set
    // before the send, so a first write that then fails still counts as sent.
    if (row.writesIdentity) {
      if (const std::optional<Ending> ending = leaveRanOut()) {
        finish(*ending);
        return;
      }
      outcome_.identitySent = true;
    }
    enterStep(row.step);
    switch (row.kind) {
      case Row::Kind::Tell:
        send(row.request(facts_, row.index));
        continue;
      case Row::Kind::Wait:
        // Resumed by the pause timer's timeout, which calls runNext().
        pauseTimer_->start(row.wait);
        return;
      case Row::Kind::Speed:
        if (const std::optional<Ending> ending = reopenAt(row.baud)) {
          finish(*ending);
          return;
        }
        continue;
      case Row::Kind::Ask:
        send(row.request(facts_, row.index));
        // With the port closed, the no-answer path runs at once, in this call, so the row's
        // noAnswer or failure words decide the run.
        awaiting_ = true;
        if (!port_.isOpen()) {  // nothing can answer
          answered({});
          return;
        }
        // The reply timer starts with ReplyTimeout from the constructor.
        replyTimer_->start();
        return;
      case Row::Kind::Act:
        if (const std::optional<Ending> ending = (this->*row.work)()) {
          finish(*ending);
          return;
        }
        continue;
      case Row::Kind::Gate:
        // Resumed by allowWrites() or ended by stopBeforeWriting(); the signal carries what the
        // run has read of the unit so far.
        atGate_ = true;
        Q_EMIT leaveToWriteNeeded(outcome_.unit);
        return;
    }
  }
}

void ProgramUnitRun::send(const QByteArray& payload) {
  // Kept so onReply() can match the reply's type, and so takeMemoryEcho() and
  // takeBootloaderProbe() can compare the echo byte for byte.
  request_ = payload;
  outcome_.sentAnything = true;
  link_.send(LineUser::Run, payload);
}

// A reply answers the request waiting when it is of the request's kind (its type byte is the request's command):
// a version reply the panel rules asked for, still on its way, is not the echo of a memory write.
void ProgramUnitRun::onReply(const QByteArray& payload) {
  // Both sizes are checked before either byte is indexed; any reply of another kind is dropped
  // silently, and the timer keeps running.
  if (awaiting_ && payload.size() > serial::reply::Type && request_.size() > serial::field::Command &&
      payload[serial::reply::Type] == request_[serial::field::Command])
    answered(payload);
}

// The answer to the row last run, or none (empty: the time-out, or the port closed).
void ProgramUnitRun::answered(const QByteArray& reply) {
  // Drops a late time-out or reply once the wait has ended, and also drops any that come between
  // runs.
  if (!awaiting_)
    return;
  awaiting_ = false;
  replyTimer_->stop();
  const Row& row = plan()[next_ - 1];
  // Rows with answerSize 0 (unit ID, memory echo, bootloader probe) accept any non-empty reply. A
  // relay identity reply of the wrong size fails with "Could not acquire relay serial number".
  const bool good = !reply.isEmpty() && (row.answerSize == 0 || reply.size() == row.answerSize);
  const std::optional<Ending> ending = good            ? (this->*row.take)(reply, row.index)
                                       : row.noAnswer ? (this->*row.noAnswer)(row.index)
                                                      : std::optional<Ending>(failed(row.failure));
  if (ending) {
    finish(*ending);
    return;
  }
  runNext();
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::reopenAt(qint32 baud) {
  // Once the line is known to be lost, no reopen is attempted, and the result is treated as
  // NotFound.
  const OpenResult reopened = lineLost_ ? OpenResult{OpenError::NotFound, {}} : ports_.reopenAt(LineUser::Run, baud);
  if (reopened.ok())
    return std::nullopt;
  const QString text = QStringLiteral("The serial port could not be opened again at ") + QString::number(baud) +
                       QStringLiteral(" baud");
  // NotFound also marks the line lost, so finish() then appends the loss reason and reports
  // PortLost. The log gets the short "Serial port lost" while the label gets the full text.
  if (lineLost_ || reopened.error == OpenError::NotFound) {
    lineLost_ = true;
    return Ending{RunFailure::PortLost, text, QStringLiteral("Serial port lost"), LogEnd::Line};
  }
  return Ending{RunFailure::PortUnavailable, text + QStringLiteral(": ") + reopened.message, text, LogEnd::Line};
}

// ---- The ends

// The unit's port going away is what a technician needs to know first: the step's own text says what could not
// be done, the reason why.
QString ProgramUnitRun::withLoss(const QString& text) const {
  return lineLost_ ? text + QStringLiteral(": the unit's serial port went away (unplugged, or switched off)") : text;
}

// The programming log's contract for a run that ends short of complete: its line ends with the failing step's text
// and a line end; a display code block refused leaves the text without one, and a firmware version not supported
// leaves the line as the steps wrote it.
void ProgramUnitRun::finish(const Ending& ending) {
  qCInfo(lcRun) << "run failed:" << ending.label;
  // The loss reason and PortLost apply only to endings that write a full line. A code block left
  // unanswered after an unplug keeps its Piece text and the Unit failure.
  const bool lost = lineLost_ && ending.logEnd == LogEnd::Line;
  outcome_.failure = lost ? RunFailure::PortLost : ending.failure;
  show(lost ? withLoss(ending.label) : ending.label);
  switch (ending.logEnd) {
    case LogEnd::Line:
      logLine(lost ? withLoss(ending.logText) : ending.logText);
      break;
    case LogEnd::Piece:
      logPiece(ending.logText);
      break;
    case LogEnd::Nothing:
      break;
  }
  // The log is closed before the port is released. The speed is set back only after the release,
  // for the next run.
  closeLog();
  ports_.releasePort(LineUser::Run);
  if (ending.backToWorkingSpeed)
    ports_.setLineSpeed(LineUser::Run, LineSettings::Fast);
  end(false);
}

// unitProgrammed is set before the output file is tried, so an output failure still reports the
// unit as programmed, with the failure OutputFile.
void ProgramUnitRun::complete() {
  outcome_.unitProgrammed = true;
  show(QStringLiteral("PROGRAMMING COMPLETE"));
  logLine(QStringLiteral("OK"));
  closeLog();
  QStringList values;
  // Row values are taken in the record's order, as the output file's columns.
  for (int row = 0; row < InstanceSerialFile::ValueCount; ++row)
    values.append(record_.rows[size_t(row)].value);
  ports_.releasePort(LineUser::Run);
  if (const auto problem = output_.append(values, outcome_.unit.humanSerial)) {
    show(QStringLiteral("The unit is programmed, but ") + InstanceSerialFile::FileName +
         QStringLiteral(" could not be written: ") + *problem);
    outcome_.failure = RunFailure::OutputFile;
    end(false);
    return;
  }
  end(true);
}

// Resets the engine so that start() can begin again. stepEnded names the real last step before
// stoppedAt becomes Complete, and outcome_.text is the label's last line.
void ProgramUnitRun::end(bool completed) {
  replyTimer_->stop();
  pauseTimer_->stop();
  awaiting_ = false;
  atGate_ = false;
  next_ = 0;
  busy_ = false;
  outcome_.completed = completed;
  outcome_.text = lastLine_;
  owner_.giveBack(LineUser::Run);
  lineFinal();
  if (outcome_.stoppedAt != RunStep::Start)
    Q_EMIT stepEnded(outcome_.stoppedAt, completed, outcome_.unit);
  if (completed)
    outcome_.stoppedAt = RunStep::Complete;
  Q_EMIT changed();
  Q_EMIT busyChanged(false);
  Q_EMIT finished(outcome_);
}

// outcome_ and busy_ are left untouched; a fresh outcome carries the failure, the record number
// and the text, and no busyChanged is emitted because the run never became busy.
void ProgramUnitRun::refuse(RunFailure failure, const QString& text) {
  setLabel(text);
  lineFinal();
  RunOutcome outcome;
  outcome.failure = failure;
  outcome.recordNumber = recordNumber_;
  outcome.text = text;
  owner_.giveBack(LineUser::Run);
  Q_EMIT changed();
  Q_EMIT finished(outcome);
}

// ---- The log label and the programming log

void ProgramUnitRun::lineFinal() {
  // std::exchange empties openLine_, so each line is announced final only once.
  if (const std::optional<QString> line = std::exchange(openLine_, std::nullopt))
    Q_EMIT lineShown(*line);
}

// Replaces the label text entirely. Every line but the last is final at once, and the last stays
// open: "Unit found ID ..\r\n  - Relay .." announces the first line and keeps the relay line open.
void ProgramUnitRun::setLabel(const QString& text) {
  lineFinal();
  logText_ = text;
  QStringList lines = text.split(CrLf);
  openLine_ = lines.takeLast();
  lastLine_ = *openLine_;
  for (const QString& line : std::as_const(lines))
    Q_EMIT lineShown(line);
  Q_EMIT changed();
}

// Appends the line after CrLf; the previous open line becomes final first.
void ProgramUnitRun::show(const QString& line) {
  lineFinal();
  logText_ += CrLf + line;
  openLine_ = line;
  lastLine_ = line;
  Q_EMIT changed();
}

void ProgramUnitRun::logPiece(const QString& text) {
  // The outcome's log line collects everything the run logged, even when the file would not take
  // it.
  outcome_.logLine += text;
  const std::optional<QString> problem = log_.piece(text);
  // A log that stops taking what is written is said once; the unit is programmed all the same.
  if (problem && !logProblemShown_) {
    logProblemShown_ = true;
    show(ProgrammingLog::FileName + QStringLiteral(" could not be written: ") + *problem);
  }
}

// logPiece() with CrLf appended.
void ProgramUnitRun::logLine(const QString& text) { logPiece(text + CrLf); }

void ProgramUnitRun::closeLog() {
  // Shares logProblemShown_ with logPiece(), so a log problem is shown once per run whichever call
  // meets it first.
  const std::optional<QString> problem = log_.close();
  if (problem && !logProblemShown_) {
    logProblemShown_ = true;
    show(ProgrammingLog::FileName + QStringLiteral(" could not be written: ") + *problem);
  }
}

// ---- The start

bool ProgramUnitRun::start(const RunRequest& request) {
  // The checks come in this order: busy, line ownership, line speed, port path, record validity,
  // opening the port, opening the log. Only the check for an invalid record gives the line back
  // without a message.
  if (busy_)
    return false;
  recordNumber_ = request.recordNumber;
  if (!owner_.take(LineUser::Run)) {
    refuse(RunFailure::LineHeld, QStringLiteral("The serial line is in use by ") + describe(owner_.holder()) +
           QStringLiteral(": Program Unit was not started."));
    return false;
  }
  // The speed is set before the port is opened, so the port opens at the working speed.
  ports_.setLineSpeed(LineUser::Run, LineSettings::Fast);
  if (request.devicePath.isEmpty()) {
    refuse(RunFailure::NoPort, QStringLiteral("No serial port selected"));
    return false;
  }
  if (!request.record.valid()) {
    owner_.giveBack(LineUser::Run);
    return false;
  }
  // The port chosen for the runs is closed after each one; the next opens it again.
  const OpenResult opened = ports_.openFor(LineUser::Run, request.devicePath);
  if (!opened.ok()) {
    refuse(RunFailure::PortUnavailable, QStringLiteral("The serial port could not be opened: ") + opened.message);
    return false;
  }
  if (const auto problem = log_.open()) {
    refuse(RunFailure::LogFile, ProgrammingLog::FileName + QStringLiteral(" could not be opened: ") + *problem + CrLf +
           QStringLiteral("Nothing was sent to the unit."));
    return false;
  }

  // State is reset only after every check has passed, so a refused start leaves the previous run's
  // outcome_ as it was.
  busy_ = true;
  logProblemShown_ = false;
  lineLost_ = false;
  outcome_ = {};
  outcome_.recordNumber = recordNumber_;
  writesAllowed_ = !request.askBeforeWriting;
  // No deadline applies until setWriteDeadline() is called.
  writeDeadline_.reset();
  atGate_ = false;
  Q_EMIT busyChanged(true);
  const QDateTime now = clock_.localNow();
  // The log line begins with the date in the locale's short format and the time, then " Rec", the
  // padded record number and two spaces.
  logPiece(QLocale().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') + now.time().toString(QStringLiteral("HH:mm:ss")));
  logPiece(QStringLiteral(" Rec"));
  logPiece(QStringLiteral("%1").arg(recordNumber_, RecordNumberDigits, 10, QLatin1Char('0')));
  logPiece(QStringLiteral("  "));
  setLabel(QStringLiteral("Record ") + QString::number(recordNumber_) + QStringLiteral(" selected to write"));

  // The run writes the record it was given, the ID included, whatever is clicked while it runs.
  record_ = request.record;
  // Cleared so that conditions such as displayMissing or rewriteHuman do not carry over from the
  // last run.
  facts_ = {};
  // The unit stores 0x61 for a master, which addresses it as 1.
  facts_.unitIdToWrite = record_.unitId == MasterId ? qint16(serial::unit_id::AliasOfOne) : record_.unitId;
  facts_.writes = memoryWrites(record_);
  Q_ASSERT(facts_.writes.size() == MemoryWriteCount);
  // The run is already busy, so this goes through finish() and counts as a run that has begun:
  // start() returns true.
  if (const auto problem = output_.prepare()) {
    finish({RunFailure::OutputFile,
            InstanceSerialFile::FileName + QStringLiteral(" could not be opened: ") + *problem +
                QStringLiteral(". Nothing was sent to the unit."),
            QStringLiteral("Stopped: ") + InstanceSerialFile::FileName + QStringLiteral(" could not be opened"),
            LogEnd::Line});
    return true;
  }
  next_ = 0;
  runNext();
  return true;
}

// ---- What the answers teach

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeRelayIdentity(const QByteArray& reply, int) {
  // The reply's size was already checked in answered(), so these offsets lie inside it.
  facts_.relaySerial = reply.mid(ReplyData, serial::reply::SerialSize);
  outcome_.unit.relaySerial = hexDigits(facts_.relaySerial);
  facts_.unitIdByte = qint16(quint8(reply[ReplyUnitIdByte]));
  facts_.unitAddress = relayAddressOf(facts_.unitIdByte);
  setLabel(QStringLiteral("Unit found ID ") + hex2(facts_.unitIdByte) + CrLf + QStringLiteral("  - Relay ") +
           outcome_.unit.relaySerial);
  logPiece(outcome_.unit.relaySerial + QStringLiteral("  "));
  // The display answers at the unit ID + 128: an ID byte above 127 leaves it no address.
  if (facts_.unitIdByte > HighestUnitIdByte)
    return Ending{RunFailure::Unit,
                  QStringLiteral("Unit ID ") + hex2(facts_.unitIdByte) + QStringLiteral(" hex is not a valid unit ID (00 to 7F)"),
                  QStringLiteral("Invalid unit ID ") + hex2(facts_.unitIdByte), LogEnd::Line};
  return std::nullopt;
}

// Only the last five hex digits are compared: "7D101234" and "7D201234" both end in "01234", so
// they match.
std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeDisplaySerial(const QByteArray& reply, int) {
  outcome_.unit.displaySerial = hexDigits(QByteArrayView(reply).sliced(ReplyData, serial::reply::SerialSize));
  show(QStringLiteral("  - Display ") + outcome_.unit.displaySerial);
  logPiece(outcome_.unit.displaySerial + QStringLiteral("  "));
  if (outcome_.unit.relaySerial.right(5) != outcome_.unit.displaySerial.right(5))
    return Ending{RunFailure::Unit, QStringLiteral("Relay and display serial numbers are not the same"),
                  QStringLiteral("Serial number mismatch"), LogEnd::Line};
  return std::nullopt;
}

// The display is asked for at 9600 baud next, unless its line has gone.
std::optional<ProgramUnitRun::Ending> ProgramUnitRun::displaySerialMissing(int) {
  // When the line is still there, displayMissing enables the slow-speed rows and the bootloader
  // probe that follow.
  if (lineLost_)
    return failed(QStringLiteral("Could not acquire display serial number"));
  facts_.displayMissing = true;
  return std::nullopt;
}

// Either way the run ends here, at the working speed again for the next.
std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeBootloaderProbe(const QByteArray& reply, int) {
  // An exact echo of the probe means the display waits in its bootloader; any other reply is
  // handled as no answer. Both endings set the speed back, because the line was switched to Slow.
  if (reply != request_)
    return bootloaderProbeUnanswered(0);
  Ending ending{RunFailure::Unit, QStringLiteral("Display in bootload - use full bootload program"),
                QStringLiteral("Display in bootload"), LogEnd::Line};
  ending.backToWorkingSpeed = true;
  return ending;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::bootloaderProbeUnanswered(int) {
  Ending ending = failed(QStringLiteral("Could not acquire display serial number"));
  ending.backToWorkingSpeed = true;
  return ending;
}

// The three cases are checked in order: a relay serial out of range is marked with *; a serial
// that differs from the one called for enables the rewrite rows; an equal one is marked with
// parentheses. When nothing is called for and the serial is in range, it stays unmarked.
std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeHumanSerial(const QByteArray& reply, int) {
  const QByteArray held = reply.mid(ReplyData);
  outcome_.unit.humanSerial = QString::fromLatin1(held);
  const ExpectedSerial expected = expectedHumanSerial(outcome_.unit.relaySerial);
  facts_.expectedModel = expected.model;
  facts_.expectedHuman = expected.bytes;
  if (!expected.inRange)
    outcome_.unit.humanSerial = marked(held, QLatin1Char('*'), QLatin1Char('*'));
  else if (!expected.bytes.isEmpty() && held != expected.bytes)
    facts_.rewriteHuman = true;
  else if (!expected.bytes.isEmpty())
    outcome_.unit.humanSerial = marked(held, QLatin1Char('('), QLatin1Char(')'));
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeHumanSerialAgain(const QByteArray& reply, int) {
  const QByteArray held = reply.mid(ReplyData);
  outcome_.unit.humanSerial = QString::fromLatin1(held);
  // After a rewrite the read-back must equal the serial called for exactly; brackets mark a serial
  // written by this run.
  if (held != facts_.expectedHuman)
    return failed(QStringLiteral("Could not validate human readable serial number"));
  outcome_.unit.humanSerial = marked(held, QLatin1Char('['), QLatin1Char(']'));
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::checkUnitType() {
  // Shown and logged only after any rewrite, so the serial carries its final mark.
  show(QStringLiteral("  - Human ") + outcome_.unit.humanSerial);
  logPiece(outcome_.unit.humanSerial + QStringLiteral("   "));
  // The model called for by the relay serial must match the record's Type row.
  if (!modelMatchesType(facts_.expectedModel, record_.rows[Type].value))
    return failed(QStringLiteral("Incorrect unit type"));
  return std::nullopt;
}

// Shows the version; a version other than the supported one ends the run, its log line left as it is.
std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeVersion(const QByteArray& reply, int processor) {
  const QString version = versionText(reply);
  const bool relay = Processor(processor) == Processor::Relay;
  (relay ? outcome_.unit.relayVersion : outcome_.unit.displayVersion) = version;
  const QString line = (relay ? QStringLiteral("Relay") : QStringLiteral("Display")) + QStringLiteral(" firmware V") + version;
  if (version == SupportedVersion) {
    show(line);
    return std::nullopt;
  }
  // The label reads, for example, "Relay firmware V2.0.9 not supported", and LogEnd::Nothing
  // leaves the log line as the steps left it.
  return Ending{RunFailure::Unit, line + QStringLiteral(" not supported"), {}, LogEnd::Nothing};
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeCodeBlockAck(const QByteArray& reply, int block) {
  // A block passes only when its status is Accepted and its detail is zero. The failure text shows
  // the block from 1: index 2 is shown as 3, followed by the status and the detail.
  if (quint8(reply[serial::ack::Status]) == serial::ack::Accepted && reply[serial::ack::Detail] == 0)
    return std::nullopt;
  const QString text = QStringLiteral("Could not program display ") + QString::number(block + 1) + QStringLiteral("/ ") +
                       QString::number(quint8(reply[serial::ack::Status])) + QStringLiteral("/ ") +
                       QString::number(quint8(reply[serial::ack::Detail]));
  // Logged as a piece with two trailing spaces and no line end, as the log's contract for a
  // refused code block requires.
  return Ending{RunFailure::Unit, text, text + QStringLiteral("  "), LogEnd::Piece};
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::codeBlockUnanswered(int block) {
  const QString text = QStringLiteral("Could not program display ") + QString::number(block + 1);
  return Ending{RunFailure::Unit, text, text + QStringLiteral("  "), LogEnd::Piece};
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::displayCodeUpdated() {
  show(QStringLiteral("Display code updated"));
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeUnitId(const QByteArray& reply, int) {
  // The first reply byte must echo the ID written: 0x61 for a master.
  if (quint8(reply[0]) != quint8(facts_.unitIdToWrite))
    return failed(QStringLiteral("Could not set unit ID"));
  show(QStringLiteral("ID set to ") + hex2(facts_.unitIdToWrite) + QStringLiteral(" hex"));
  logPiece(QStringLiteral("ID") + hex2(facts_.unitIdToWrite) + QStringLiteral("H  "));
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeMemoryEcho(const QByteArray& reply, int write) {
  const MemoryWrite& w = facts_.writes[write];
  // Only an exact echo of the bytes sent counts; anything else fails with the write's own texts.
  if (reply != request_)
    return memoryWriteUnanswered(write);
  if (!w.report.isEmpty())
    show(w.report);
  for (const QString& piece : w.logPieces)
    logPiece(piece);
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::memoryWriteUnanswered(int write) {
  const MemoryWrite& w = facts_.writes[write];
  // Each memory write carries its own label text and log text for a failure.
  return Ending{RunFailure::Unit, w.failure, w.failureLog, LogEnd::Line};
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::completeRun() {
  // complete() ends the run, so returning no Ending does not continue the plan: busy_ is false by
  // the time runNext() checks it.
  complete();
  return std::nullopt;
}

}  // namespace strovane

#include "moc_program_unit_run.cpp"
