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

Q_LOGGING_CATEGORY(lcRun, "strovane.production.run", QtInfoMsg)

namespace strovane {

using namespace production;

namespace {

// Memory read replies: the five bytes of the request, then the data read.
constexpr int ReplyData = serial::field::MemoryHeaderSize;
constexpr int RelayIdentitySize = ReplyData + serial::reply::SerialSize + 1;  // the serial number, the unit ID byte
constexpr int ReplyUnitIdByte = ReplyData + serial::memory::UnitIdByte;
constexpr int DisplaySerialSize = ReplyData + serial::reply::SerialSize;
constexpr int HumanSerialReplySize = ReplyData + serial::memory::HumanSerialSize;
constexpr int VersionReplySize = serial::reply::Version + serial::reply::VersionSize;
constexpr qint16 HighestUnitIdByte = 127;  // the display answers at ID + 128, which must fit a byte
constexpr int RecordNumberDigits = 5;

QString hex2(qint16 value) { return hexOfFirstByte(bytes({quint8(value)})); }
QString versionText(const QByteArray& reply) {
  return decimalText(QByteArrayView(reply).sliced(serial::reply::Version, serial::reply::VersionSize), QStringLiteral("."));
}
// The human-readable serial number as the log shows it: its fifteen characters, then its variant byte as a number
// between the marks that tell how it was found.
QString marked(const QByteArray& held, QChar open, QChar close) {
  return QString::fromLatin1(held.left(15)) + open + QString::number(quint8(held.back())) + close;
}
// The relay's bus address for a unit ID byte: the alias 0x61 addresses it as 1.
qint16 relayAddressOf(qint16 idByte) { return idByte == serial::unit_id::AliasOfOne ? serial::unit_id::AliasTarget : idByte; }

}  // namespace

ProgramUnitRun::ProgramUnitRun(SerialLink& link, SerialPort& port, LineOwner& owner, PortSelection& ports,
                               TimerFactory& timers, const Clock& clock, const ProductionFiles& files, QObject* parent)
    : QObject(parent),
      link_(link),
      port_(port),
      owner_(owner),
      ports_(ports),
      clock_(clock),
      log_(files.log),
      output_(files.output),
      replyTimer_(timers.createSingleShot(ReplyTimeout)),
      pauseTimer_(timers.createSingleShot(IdSettle)) {
  connect(replyTimer_.get(), &Timer::timeout, this, [this] { answered({}); });
  connect(pauseTimer_.get(), &Timer::timeout, this, &ProgramUnitRun::runNext);
  // A line lost while the unit is to answer is no answer; the step fails with its own text, and the reason.
  connect(&port_, &SerialPort::vanished, this, [this] {
    if (busy_)
      lineLost_ = true;
  });
  connect(&port_, &SerialPort::openChanged, this, [this](bool open) {
    if (!open && awaiting_)
      answered({});
  });
}

ProgramUnitRun::~ProgramUnitRun() {
  // The window is closing in the middle of a run: the run's log line is ended, saying so.
  if (busy_)
    logLine(StoppedByClose);
}

void ProgramUnitRun::interrupt() {
  if (busy_)
    finish({RunFailure::Interrupted, StoppedByClose, StoppedByClose, LogEnd::Line});
}

void ProgramUnitRun::allowWrites() {
  writesAllowed_ = true;
  if (std::exchange(atGate_, false))
    runNext();
}

void ProgramUnitRun::setWriteDeadline(Clock::Boot::time_point deadline) {
  if (!writeDeadline_ || deadline > *writeDeadline_)
    writeDeadline_ = deadline;
}

void ProgramUnitRun::endWriteLeave() { writeDeadline_ = Clock::Boot::time_point::min(); }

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

bool ProgramUnitRun::stopBeforeWriting(const QString& why) {
  if (!busy_ || writesAllowed_)
    return false;
  const QString text = QStringLiteral("Nothing was written to the unit: ") + why;
  finish({RunFailure::NoLeaveToWrite, text, text, LogEnd::Line});
  return true;
}

// ---- The plan's rows

ProgramUnitRun::Row ProgramUnitRun::ask(RunStep step, std::function<QByteArray()> request, int answerSize, Take take,
                                        std::function<std::optional<Ending>()> noAnswer) {
  Row row;
  row.step = step;
  row.kind = Row::Kind::Ask;
  row.request = std::move(request);
  row.answerSize = answerSize;
  row.take = std::move(take);
  row.noAnswer = std::move(noAnswer);
  return row;
}

ProgramUnitRun::Row ProgramUnitRun::tell(RunStep step, std::function<QByteArray()> request) {
  Row row;
  row.step = step;
  row.kind = Row::Kind::Tell;
  row.request = std::move(request);
  return row;
}

ProgramUnitRun::Row ProgramUnitRun::wait(RunStep step, std::chrono::milliseconds duration) {
  Row row;
  row.step = step;
  row.kind = Row::Kind::Wait;
  row.wait = duration;
  return row;
}

ProgramUnitRun::Row ProgramUnitRun::act(RunStep step, std::function<std::optional<Ending>()> work) {
  Row row;
  row.step = step;
  row.kind = Row::Kind::Act;
  row.act = std::move(work);
  return row;
}

// Most steps fail with the same words on the label and in the log.
std::function<std::optional<ProgramUnitRun::Ending>()> ProgramUnitRun::failing(const QString& label, const QString& logText) {
  return [label, logText] { return std::optional<Ending>(Ending{RunFailure::Unit, label, logText, LogEnd::Line}); };
}

QList<ProgramUnitRun::Row> ProgramUnitRun::plan() {
  return identityRows() + versionRows() + displayCodeRows() + unitIdRows() + memoryWriteRows() +
         QList<Row>{act(RunStep::RecordOutput, [this] {
           complete();
           return std::optional<Ending>();
         })};
}

QList<ProgramUnitRun::Row> ProgramUnitRun::identityRows() {
  const auto take = [this](auto member) { return [this, member](const QByteArray& reply) { return (this->*member)(reply); }; };
  return {
      ask(RunStep::Identity, [] { return request::relayIdentity(); }, RelayIdentitySize,
          take(&ProgramUnitRun::takeRelayIdentity),
          failing(QStringLiteral("Could not acquire relay serial number"), QStringLiteral("Could not acquire relay serial number"))),
      ask(RunStep::Identity, [this] { return request::displaySerial(displayAddress()); }, DisplaySerialSize,
          take(&ProgramUnitRun::takeDisplaySerial), [this] { return displaySerialMissing(); }),
      ask(RunStep::Identity, [this] { return request::humanSerialRead(relayAddress()); }, HumanSerialReplySize,
          take(&ProgramUnitRun::takeHumanSerial),
          failing(QStringLiteral("Could not acquire human readable serial number"),
                  QStringLiteral("Could not acquire human readable serial number"))),
      act(RunStep::Identity, [this] { return checkUnitType(); }),
  };
}

// A human-readable serial number other than the one the relay serial calls for is written, and read back.
QList<ProgramUnitRun::Row> ProgramUnitRun::humanSerialRewrite(const QByteArray& expected) {
  return {
      tell(RunStep::Identity, [this, expected] { return request::humanSerialWrite(relayAddress(), relaySerialRaw_, expected); }),
      wait(RunStep::Identity, HumanSerialSettle),
      ask(RunStep::Identity, [this] { return request::humanSerialRead(relayAddress()); }, HumanSerialReplySize,
          [this, expected](const QByteArray& reply) {
            const QByteArray held = reply.mid(ReplyData);
            outcome_.unit.humanSerial = QString::fromLatin1(held);
            if (held != expected)
              return failing(QStringLiteral("Could not validate human readable serial number"),
                             QStringLiteral("Could not validate human readable serial number"))();
            outcome_.unit.humanSerial = marked(held, QLatin1Char('['), QLatin1Char(']'));
            return std::optional<Ending>();
          },
          failing(QStringLiteral("Could not obtain human readable serial number"),
                  QStringLiteral("Could not obtain human readable serial number"))),
  };
}

QList<ProgramUnitRun::Row> ProgramUnitRun::versionRows() {
  return {
      ask(RunStep::Versions, [this] { return request::version(relayAddress()); }, VersionReplySize,
          [this](const QByteArray& reply) { return takeVersion(Processor::Relay, reply); },
          failing(QStringLiteral("Could not acquire relay version"), QStringLiteral("Could not acquire relay version"))),
      wait(RunStep::Versions, VersionGap),
      ask(RunStep::Versions, [this] { return request::version(displayAddress()); }, VersionReplySize,
          [this](const QByteArray& reply) { return takeVersion(Processor::Display, reply); },
          failing(QStringLiteral("Could not acquire display version"), QStringLiteral("Could not acquire display version"))),
  };
}

// The display's code blocks go to its bootloader, which hears only 9600 baud; then it starts again, and the line
// goes back to 115200.
QList<ProgramUnitRun::Row> ProgramUnitRun::displayCodeRows() {
  QList<Row> rows{tell(RunStep::DisplayCode, [this] { return request::displayBootloadEnter(displayAddress(), relaySerialRaw_); }),
                  act(RunStep::DisplayCode, [this] { return reopenAt(LineSettings::Slow); }),
                  wait(RunStep::DisplayCode, BootloaderSettle)};
  for (int block = 0; block < int(DisplayCodeBlocks.size()); ++block) {
    const auto failed = [block] {
      const QString text = QStringLiteral("Could not program display ") + QString::number(block + 1);
      return std::optional<Ending>(Ending{RunFailure::Unit, text, text + QStringLiteral("  "), LogEnd::Piece});
    };
    rows.append(ask(RunStep::DisplayCode,
                    [this, block] { return request::displayCodeBlock(relaySerialRaw_, *DisplayCodeBlocks[size_t(block)]); },
                    serial::ack::Size, [this, block](const QByteArray& reply) { return takeCodeBlockAck(block, reply); },
                    failed));
  }
  rows << wait(RunStep::DisplayCode, LeaveGap)
       << tell(RunStep::DisplayCode, [this] { return request::displayBootloadLeave(relaySerialRaw_); })
       << wait(RunStep::DisplayCode, LeaveSettle) << act(RunStep::DisplayCode, [this] {
            show(QStringLiteral("Display code updated"));
            return reopenAt(LineSettings::Fast);
          });
  return rows;
}

QList<ProgramUnitRun::Row> ProgramUnitRun::unitIdRows() {
  Row gate;
  gate.step = RunStep::LeaveToWrite;
  gate.kind = Row::Kind::Gate;
  // The unit ID is the first of the record's identity the unit hears: from here on it may hold part of the record.
  Row setId = ask(
      RunStep::UnitId,
      [this] {
        if (recordUnitId_ == MasterId)
          recordUnitId_ = serial::unit_id::AliasOfOne;  // the unit stores 0x61 for a master, which addresses it as 1
        outcome_.identitySent = true;
        return request::setUnitId(relaySerialRaw_, quint8(recordUnitId_));
      },
      0, [this](const QByteArray& reply) { return takeUnitId(reply); },
      failing(QStringLiteral("Could not set unit ID"), QStringLiteral("Could not set unit ID")));
  setId.writesIdentity = true;
  return {gate, setId, wait(RunStep::UnitId, IdSettle)};
}

QList<ProgramUnitRun::Row> ProgramUnitRun::memoryWriteRows() {
  QList<Row> rows;
  for (const MemoryWrite& w : memoryWrites(record_)) {
    rows.append(ask(RunStep::MemoryWrites, [this, w] { return request::memoryWrite(recordDisplayAddress(), w.start, w.data); },
                    0, [this, w](const QByteArray& reply) { return takeMemoryEcho(w, reply); },
                    failing(w.failure, w.failureLog)));
    rows.back().writesIdentity = true;
  }
  return rows;
}

// ---- The engine

void ProgramUnitRun::enterStep(RunStep step) {
  if (step == outcome_.stoppedAt)
    return;
  lineFinal();  // a step adds to no line of the one before
  if (outcome_.stoppedAt != RunStep::Start)
    Q_EMIT stepEnded(outcome_.stoppedAt, true, outcome_.unit);
  outcome_.stoppedAt = step;
  Q_EMIT stepStarted(step);
  Q_EMIT changed();
}

void ProgramUnitRun::runNext() {
  while (busy_ && next_ < plan_.size()) {
    const Row row = plan_[next_++];
    if (row.kind == Row::Kind::Gate && writesAllowed_)
      continue;  // a run that asks no leave has no such step
    if (row.writesIdentity) {
      if (const std::optional<Ending> ending = leaveRanOut()) {
        finish(*ending);
        return;
      }
    }
    enterStep(row.step);
    switch (row.kind) {
      case Row::Kind::Tell:
        send(row.request());
        continue;
      case Row::Kind::Wait:
        pauseTimer_->start(row.wait);
        return;
      case Row::Kind::Ask:
        send(row.request());
        awaiting_ = true;
        if (!port_.isOpen()) {  // nothing can answer
          answered({});
          return;
        }
        replyTimer_->start();
        return;
      case Row::Kind::Act:
        if (const std::optional<Ending> ending = row.act()) {
          finish(*ending);
          return;
        }
        continue;
      case Row::Kind::Gate:
        atGate_ = true;
        Q_EMIT leaveToWriteNeeded(outcome_.unit);
        return;
    }
  }
}

void ProgramUnitRun::insertNext(const QList<Row>& rows) {
  for (qsizetype i = 0; i < rows.size(); ++i)
    plan_.insert(next_ + i, rows[i]);
}

void ProgramUnitRun::send(const QByteArray& payload) {
  request_ = payload;
  outcome_.sentAnything = true;
  link_.send(LineUser::Run, payload);
}

// A reply answers the request waiting when it is of the request's kind (its type byte is the request's command):
// a version reply the panel rules asked for, still on its way, is not the echo of a memory write.
void ProgramUnitRun::onReply(const QByteArray& payload) {
  if (awaiting_ && payload.size() > serial::reply::Type && request_.size() > serial::field::Command &&
      payload[serial::reply::Type] == request_[serial::field::Command])
    answered(payload);
}

// The answer to the row last run, or none (empty: the time-out, or the port closed).
void ProgramUnitRun::answered(const QByteArray& reply) {
  if (!awaiting_)
    return;
  awaiting_ = false;
  replyTimer_->stop();
  const Row row = plan_[next_ - 1];  // a copy: what it learns may insert rows into the plan
  const bool good = !reply.isEmpty() && (row.answerSize == 0 || reply.size() == row.answerSize);
  if (const std::optional<Ending> ending = good ? row.take(reply) : row.noAnswer()) {
    finish(*ending);
    return;
  }
  runNext();
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::reopenAt(qint32 baud) {
  const OpenResult reopened = lineLost_ ? OpenResult{OpenError::NotFound, {}} : ports_.reopenAt(LineUser::Run, baud);
  if (reopened.ok())
    return std::nullopt;
  const QString text = QStringLiteral("The serial port could not be opened again at ") + QString::number(baud) +
                       QStringLiteral(" baud");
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
  log_.close();
  ports_.releasePort(LineUser::Run);
  end(false);
}

void ProgramUnitRun::complete() {
  outcome_.unitProgrammed = true;
  show(QStringLiteral("PROGRAMMING COMPLETE"));
  logLine(QStringLiteral("OK"));
  log_.close();
  QStringList values;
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

void ProgramUnitRun::end(bool completed) {
  replyTimer_->stop();
  pauseTimer_->stop();
  awaiting_ = false;
  atGate_ = false;
  plan_.clear();
  next_ = 0;
  busy_ = false;
  outcome_.completed = completed;
  outcome_.text = logText_.section(CrLf, -1);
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
  if (const std::optional<QString> line = std::exchange(openLine_, std::nullopt))
    Q_EMIT lineShown(*line);
}

void ProgramUnitRun::setLabel(const QString& text) {
  lineFinal();
  logText_ = text;
  QStringList lines = text.split(CrLf);
  openLine_ = lines.takeLast();
  for (const QString& line : std::as_const(lines))
    Q_EMIT lineShown(line);
  Q_EMIT changed();
}

void ProgramUnitRun::show(const QString& line) {
  lineFinal();
  logText_ += CrLf + line;
  openLine_ = line;
  Q_EMIT changed();
}

void ProgramUnitRun::logPiece(const QString& text) {
  outcome_.logLine += text;
  const std::optional<QString> problem = log_.piece(text);
  // A log that stops taking what is written is said once; the unit is programmed all the same.
  if (problem && !logProblemShown_) {
    logProblemShown_ = true;
    show(ProgrammingLog::FileName + QStringLiteral(" could not be written: ") + *problem);
  }
}

void ProgramUnitRun::logLine(const QString& text) { logPiece(text + CrLf); }

// ---- The start

bool ProgramUnitRun::start(const RunRequest& request) {
  if (busy_)
    return false;
  recordNumber_ = request.recordNumber;
  if (!owner_.take(LineUser::Run)) {
    refuse(RunFailure::LineHeld, QStringLiteral("The serial line is in use by ") + describe(owner_.holder()) +
           QStringLiteral(": Program Unit was not started."));
    return false;
  }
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

  busy_ = true;
  logProblemShown_ = false;
  lineLost_ = false;
  outcome_ = {};
  outcome_.recordNumber = recordNumber_;
  writesAllowed_ = !request.askBeforeWriting;
  writeDeadline_.reset();
  atGate_ = false;
  Q_EMIT busyChanged(true);
  const QDateTime now = clock_.localNow();
  logPiece(QLocale().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') + now.time().toString(QStringLiteral("HH:mm:ss")));
  logPiece(QStringLiteral(" Rec"));
  logPiece(QStringLiteral("%1").arg(recordNumber_, RecordNumberDigits, 10, QLatin1Char('0')));
  logPiece(QStringLiteral("  "));
  setLabel(QStringLiteral("Record ") + QString::number(recordNumber_) + QStringLiteral(" selected to write"));

  // The run writes the record it was given, the ID included, whatever is clicked while it runs.
  record_ = request.record;
  recordUnitId_ = record_.unitId;
  if (const auto problem = output_.prepare()) {
    finish({RunFailure::OutputFile,
            InstanceSerialFile::FileName + QStringLiteral(" could not be opened: ") + *problem +
                QStringLiteral(". Nothing was sent to the unit."),
            QStringLiteral("Stopped: ") + InstanceSerialFile::FileName + QStringLiteral(" could not be opened"),
            LogEnd::Line});
    return true;
  }
  plan_ = plan();
  next_ = 0;
  runNext();
  return true;
}

// ---- What the answers teach

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeRelayIdentity(const QByteArray& reply) {
  relaySerialRaw_ = reply.mid(ReplyData, serial::reply::SerialSize);
  outcome_.unit.relaySerial = hexDigits(relaySerialRaw_);
  unitIdByte_ = qint16(quint8(reply[ReplyUnitIdByte]));
  unitAddress_ = relayAddressOf(unitIdByte_);
  setLabel(QStringLiteral("Unit found ID ") + hex2(unitIdByte_) + CrLf + QStringLiteral("  - Relay ") + outcome_.unit.relaySerial);
  logPiece(outcome_.unit.relaySerial + QStringLiteral("  "));
  // The display answers at the unit ID + 128: an ID byte above 127 leaves it no address.
  if (unitIdByte_ > HighestUnitIdByte)
    return Ending{RunFailure::Unit, QStringLiteral("Unit ID ") + hex2(unitIdByte_) + QStringLiteral(" hex is not a valid unit ID (00 to 7F)"),
                  QStringLiteral("Invalid unit ID ") + hex2(unitIdByte_), LogEnd::Line};
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeDisplaySerial(const QByteArray& reply) {
  outcome_.unit.displaySerial = hexDigits(QByteArrayView(reply).sliced(ReplyData, serial::reply::SerialSize));
  show(QStringLiteral("  - Display ") + outcome_.unit.displaySerial);
  logPiece(outcome_.unit.displaySerial + QStringLiteral("  "));
  if (outcome_.unit.relaySerial.right(5) != outcome_.unit.displaySerial.right(5))
    return failing(QStringLiteral("Relay and display serial numbers are not the same"), QStringLiteral("Serial number mismatch"))();
  return std::nullopt;
}

// No display: perhaps it waits in its bootloader, which answers only at 9600 baud.
std::optional<ProgramUnitRun::Ending> ProgramUnitRun::displaySerialMissing() {
  if (lineLost_)
    return failing(QStringLiteral("Could not acquire display serial number"), QStringLiteral("Could not acquire display serial number"))();
  if (const std::optional<Ending> unopened = reopenAt(LineSettings::Slow))
    return unopened;
  insertNext({ask(RunStep::Identity, [this] { return request::displayBootloaderProbe(relaySerialRaw_); }, 0,
                 [this](const QByteArray& reply) { return takeBootloaderProbe(reply); },
                 [this] { return takeBootloaderProbe({}); })});
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeBootloaderProbe(const QByteArray& reply) {
  const bool inBootloader = reply == request_;
  ports_.releasePort(LineUser::Run);
  ports_.setLineSpeed(LineUser::Run, LineSettings::Fast);
  if (inBootloader)
    return Ending{RunFailure::Unit, QStringLiteral("Display in bootload - use full bootload program"),
                  QStringLiteral("Display in bootload"), LogEnd::Line};
  return failing(QStringLiteral("Could not acquire display serial number"), QStringLiteral("Could not acquire display serial number"))();
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeHumanSerial(const QByteArray& reply) {
  const QByteArray held = reply.mid(ReplyData);
  outcome_.unit.humanSerial = QString::fromLatin1(held);
  const ExpectedSerial expected = expectedHumanSerial(outcome_.unit.relaySerial);
  expectedModel_ = expected.model;
  if (!expected.inRange)
    outcome_.unit.humanSerial = marked(held, QLatin1Char('*'), QLatin1Char('*'));
  else if (!expected.bytes.isEmpty() && held != expected.bytes)
    insertNext(humanSerialRewrite(expected.bytes));
  else if (!expected.bytes.isEmpty())
    outcome_.unit.humanSerial = marked(held, QLatin1Char('('), QLatin1Char(')'));
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::checkUnitType() {
  show(QStringLiteral("  - Human ") + outcome_.unit.humanSerial);
  logPiece(outcome_.unit.humanSerial + QStringLiteral("   "));
  if (!modelMatchesType(expectedModel_, record_.rows[Type].value))
    return failing(QStringLiteral("Incorrect unit type"), QStringLiteral("Incorrect unit type"))();
  return std::nullopt;
}

// Shows the version; a version other than the supported one ends the run, its log line left as it is.
std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeVersion(Processor processor, const QByteArray& reply) {
  const QString version = versionText(reply);
  const bool relay = processor == Processor::Relay;
  (relay ? outcome_.unit.relayVersion : outcome_.unit.displayVersion) = version;
  const QString line = (relay ? QStringLiteral("Relay") : QStringLiteral("Display")) + QStringLiteral(" firmware V") + version;
  if (version == SupportedVersion) {
    show(line);
    return std::nullopt;
  }
  return Ending{RunFailure::Unit, line + QStringLiteral(" not supported"), {}, LogEnd::Nothing};
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeCodeBlockAck(int block, const QByteArray& reply) {
  if (quint8(reply[serial::ack::Status]) == serial::ack::Accepted && reply[serial::ack::Detail] == 0)
    return std::nullopt;
  const QString text = QStringLiteral("Could not program display ") + QString::number(block + 1) + QStringLiteral("/ ") +
                       QString::number(quint8(reply[serial::ack::Status])) + QStringLiteral("/ ") +
                       QString::number(quint8(reply[serial::ack::Detail]));
  return Ending{RunFailure::Unit, text, text + QStringLiteral("  "), LogEnd::Piece};
}

quint8 ProgramUnitRun::recordDisplayAddress() const {
  return quint8(relayAddressOf(recordUnitId_) + serial::address::DisplayOffset);
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeUnitId(const QByteArray& reply) {
  if (quint8(reply[0]) != quint8(recordUnitId_))
    return failing(QStringLiteral("Could not set unit ID"), QStringLiteral("Could not set unit ID"))();
  show(QStringLiteral("ID set to ") + hex2(recordUnitId_) + QStringLiteral(" hex"));
  logPiece(QStringLiteral("ID") + hex2(recordUnitId_) + QStringLiteral("H  "));
  return std::nullopt;
}

std::optional<ProgramUnitRun::Ending> ProgramUnitRun::takeMemoryEcho(const MemoryWrite& w, const QByteArray& reply) {
  if (reply != request_)
    return failing(w.failure, w.failureLog)();
  if (!w.report.isEmpty())
    show(w.report);
  for (const QString& piece : w.logPieces)
    logPiece(piece);
  return std::nullopt;
}

}  // namespace strovane

#include "moc_program_unit_run.cpp"
