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
  connect(replyTimer_.get(), &Timer::timeout, this, [this] { deliver({}); });
  connect(pauseTimer_.get(), &Timer::timeout, this, [this] {
    if (const Step then = std::exchange(afterPause_, nullptr))
      (this->*then)();
  });
  // A line lost while the unit is to answer is no answer; the step fails with its own text, and the reason.
  connect(&port_, &SerialPort::vanished, this, [this] {
    if (busy_)
      lineLost_ = true;
  });
  connect(&port_, &SerialPort::openChanged, this, [this](bool open) {
    if (!open && awaiting_)
      deliver({});
  });
  steps_ = {{RunStep::Identity, &ProgramUnitRun::readIdentity}, {RunStep::Versions, &ProgramUnitRun::checkVersions},
            {RunStep::DisplayCode, &ProgramUnitRun::refreshDisplayCode}, {RunStep::UnitId, &ProgramUnitRun::writeUnitId},
            {RunStep::UnitId, &ProgramUnitRun::idSettle},           {RunStep::MemoryWrites, &ProgramUnitRun::writeMemory},
            {RunStep::RecordOutput, &ProgramUnitRun::complete}};
}

ProgramUnitRun::~ProgramUnitRun() {
  // The window is closing in the middle of a run: the run's log line is ended, saying so.
  if (busy_)
    logLine(StoppedByClose);
}

void ProgramUnitRun::interrupt() {
  if (!busy_)
    return;
  fail(StoppedByClose, StoppedByClose, RunFailure::Interrupted);
}

// ---- Plumbing

void ProgramUnitRun::send(const QByteArray& payload) {
  request_ = payload;
  outcome_.sentAnything = true;
  link_.send(LineUser::Run, payload);
}

void ProgramUnitRun::request(const QByteArray& payload, Then then) {
  send(payload);
  awaiting_ = then;
  if (!port_.isOpen()) {  // nothing can answer
    deliver({});
    return;
  }
  replyTimer_->start();
}

// A reply answers the request waiting when it is of the request's kind (its type byte is the request's command):
// a version reply the panel rules asked for, still on its way, is not the echo of a memory write.
void ProgramUnitRun::onReply(const QByteArray& payload) {
  if (awaiting_ && payload.size() > serial::reply::Type && request_.size() > serial::field::Command &&
      payload[serial::reply::Type] == request_[serial::field::Command])
    deliver(payload);
}

void ProgramUnitRun::deliver(const QByteArray& reply) {
  replyTimer_->stop();
  const Then then = std::exchange(awaiting_, nullptr);
  if (then)
    (this->*then)(reply);
}

void ProgramUnitRun::pause(std::chrono::milliseconds duration, Step then) {
  afterPause_ = then;
  pauseTimer_->start(duration);
}

void ProgramUnitRun::nextStep() {
  ++step_;
  Q_EMIT changed();
  if (step_ < steps_.size())
    enter(steps_[step_].step);
}

void ProgramUnitRun::enter(RunStep step) {
  if (step != outcome_.stoppedAt) {
    lineFinal();  // a step adds to no line of the one before
    if (outcome_.stoppedAt != RunStep::Start)
      Q_EMIT stepEnded(outcome_.stoppedAt, true, outcome_.unit);
    outcome_.stoppedAt = step;
    Q_EMIT stepStarted(step);
  }
  (this->*steps_[step_].run)();
}

// ---- Reporting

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

void ProgramUnitRun::append(const QString& text) {
  logText_ += text;
  if (openLine_)
    *openLine_ += text;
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

// The unit's port going away is what a technician needs to know first: the step's own text says what could not
// be done, the reason why.
QString ProgramUnitRun::withLoss(const QString& text) const {
  return lineLost_ ? text + QStringLiteral(": the unit's serial port went away (unplugged, or switched off)") : text;
}

void ProgramUnitRun::fail(const QString& label, const QString& logText, RunFailure failure) {
  qCInfo(lcRun) << "run failed:" << label;
  outcome_.failure = lineLost_ ? RunFailure::PortLost : failure;
  show(withLoss(label));
  logLine(withLoss(logText));
  stopWithoutLogLine();
}

// Ends a failed run whose log line has been written as its step wants it.
void ProgramUnitRun::stopWithoutLogLine() {
  log_.close();
  ports_.releasePort(LineUser::Run);
  end(false);
}

void ProgramUnitRun::end(bool completed) {
  replyTimer_->stop();
  pauseTimer_->stop();
  awaiting_ = nullptr;
  afterPause_ = nullptr;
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

bool ProgramUnitRun::reopenAt(qint32 baud) {
  const OpenResult reopened = lineLost_ ? OpenResult{OpenError::NotFound, {}} : ports_.reopenAt(LineUser::Run, baud);
  if (reopened.ok())
    return true;
  if (lineLost_ || reopened.error == OpenError::NotFound) {
    lineLost_ = true;
    fail(QStringLiteral("The serial port could not be opened again at ") + QString::number(baud) + QStringLiteral(" baud"),
         QStringLiteral("Serial port lost"), RunFailure::PortLost);
    return false;
  }
  const QString text = QStringLiteral("The serial port could not be opened again at ") + QString::number(baud) +
                       QStringLiteral(" baud");
  fail(text + QStringLiteral(": ") + reopened.message, text, RunFailure::PortUnavailable);
  return false;
}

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
  writes_ = memoryWrites(record_);
  write_ = 0;
  if (const auto problem = output_.prepare()) {
    fail(InstanceSerialFile::FileName + QStringLiteral(" could not be opened: ") + *problem +
             QStringLiteral(". Nothing was sent to the unit."),
         QStringLiteral("Stopped: ") + InstanceSerialFile::FileName + QStringLiteral(" could not be opened"),
         RunFailure::OutputFile);
    return true;
  }
  step_ = 0;
  enter(steps_[0].step);
  return true;
}

// ---- readIdentity

void ProgramUnitRun::readIdentity() {
  relaySerialBytes_.fill(0);
  request(request::relayIdentity(), &ProgramUnitRun::gotRelayIdentity);
}

void ProgramUnitRun::gotRelayIdentity(const QByteArray& reply) {
  if (reply.size() != RelayIdentitySize)
    return fail(QStringLiteral("Could not acquire relay serial number"), QStringLiteral("Could not acquire relay serial number"));
  relaySerialRaw_ = reply.mid(ReplyData, 4);
  for (int i = 0; i < 4; ++i)
    relaySerialBytes_[size_t(i)] = qint16(quint8(relaySerialRaw_[i]));
  outcome_.unit.relaySerial = hexDigits(relaySerialRaw_);
  unitIdByte_ = qint16(quint8(reply[ReplyUnitIdByte]));
  unitAddress_ = relayAddressOf(unitIdByte_);
  setLabel(QStringLiteral("Unit found ID ") + hex2(unitIdByte_) + CrLf + QStringLiteral("  - Relay ") + outcome_.unit.relaySerial);
  logPiece(outcome_.unit.relaySerial + QStringLiteral("  "));
  // The display answers at the unit ID + 128: an ID byte above 127 leaves it no address.
  if (unitIdByte_ > HighestUnitIdByte)
    return fail(QStringLiteral("Unit ID ") + hex2(unitIdByte_) + QStringLiteral(" hex is not a valid unit ID (00 to 7F)"),
                QStringLiteral("Invalid unit ID ") + hex2(unitIdByte_));
  request(request::displaySerial(displayAddress()), &ProgramUnitRun::gotDisplaySerial);
}

void ProgramUnitRun::gotDisplaySerial(const QByteArray& reply) {
  if (reply.size() == DisplaySerialSize) {
    outcome_.unit.displaySerial = hexDigits(QByteArrayView(reply).sliced(ReplyData, 4));
    show(QStringLiteral("  - Display ") + outcome_.unit.displaySerial);
    logPiece(outcome_.unit.displaySerial + QStringLiteral("  "));
    if (outcome_.unit.relaySerial.right(5) != outcome_.unit.displaySerial.right(5))
      return fail(QStringLiteral("Relay and display serial numbers are not the same"), QStringLiteral("Serial number mismatch"));
    request(request::humanSerialRead(relayAddress()), &ProgramUnitRun::gotHumanSerial);
    return;
  }
  if (lineLost_)
    return fail(QStringLiteral("Could not acquire display serial number"), QStringLiteral("Could not acquire display serial number"));
  // No display: perhaps it waits in its bootloader, which answers only at 9600 baud.
  if (!reopenAt(LineSettings::Slow))
    return;
  request(request::displayBootloaderProbe(relaySerialRaw_), &ProgramUnitRun::gotBootloaderProbe);
}

void ProgramUnitRun::gotBootloaderProbe(const QByteArray& reply) {
  const bool inBootloader = reply == request_;
  ports_.releasePort(LineUser::Run);
  ports_.setLineSpeed(LineUser::Run, LineSettings::Fast);
  if (inBootloader) {
    show(QStringLiteral("Display in bootload - use full bootload program"));
    logLine(QStringLiteral("Display in bootload"));
  } else {
    show(QStringLiteral("Could not acquire display serial number"));
    logLine(QStringLiteral("Could not acquire display serial number"));
  }
  stopWithoutLogLine();
}

std::optional<QByteArray> ProgramUnitRun::humanSerialIn(const QByteArray& reply, const QString& failure) {
  if (reply.size() != HumanSerialReplySize) {
    fail(failure, failure);
    return std::nullopt;
  }
  const QByteArray held = reply.mid(ReplyData);
  outcome_.unit.humanSerial = QString::fromLatin1(held);
  return held;
}

void ProgramUnitRun::gotHumanSerial(const QByteArray& reply) {
  const std::optional<QByteArray> read = humanSerialIn(reply, QStringLiteral("Could not acquire human readable serial number"));
  if (!read)
    return;
  const QByteArray& held = *read;
  const ExpectedSerial expected = expectedHumanSerial(outcome_.unit.relaySerial);
  expectedSerial_ = expected.bytes;
  expectedModel_ = expected.model;
  if (!expected.inRange) {
    outcome_.unit.humanSerial = marked(held, QLatin1Char('*'), QLatin1Char('*'));
  } else if (!expectedSerial_.isEmpty() && held != expectedSerial_) {
    send(request::humanSerialWrite(relayAddress(), relaySerialRaw_, expectedSerial_));
    pause(HumanSerialSettle, &ProgramUnitRun::readHumanSerialAgain);
    return;
  } else if (!expectedSerial_.isEmpty()) {
    outcome_.unit.humanSerial = marked(held, QLatin1Char('('), QLatin1Char(')'));
  }
  checkUnitType();
}

void ProgramUnitRun::readHumanSerialAgain() {
  request(request::humanSerialRead(relayAddress()), &ProgramUnitRun::gotHumanSerialAgain);
}

void ProgramUnitRun::gotHumanSerialAgain(const QByteArray& reply) {
  const std::optional<QByteArray> read = humanSerialIn(reply, QStringLiteral("Could not obtain human readable serial number"));
  if (!read)
    return;
  const QByteArray& held = *read;
  if (held != expectedSerial_)
    return fail(QStringLiteral("Could not validate human readable serial number"),
                QStringLiteral("Could not validate human readable serial number"));
  outcome_.unit.humanSerial = marked(held, QLatin1Char('['), QLatin1Char(']'));
  checkUnitType();
}

void ProgramUnitRun::checkUnitType() {
  show(QStringLiteral("  - Human ") + outcome_.unit.humanSerial);
  logPiece(outcome_.unit.humanSerial + QStringLiteral("   "));
  if (!modelMatchesType(expectedModel_, record_.rows[Type].value))
    return fail(QStringLiteral("Incorrect unit type"), QStringLiteral("Incorrect unit type"));
  nextStep();
}

// ---- checkVersions

void ProgramUnitRun::checkVersions() { request(request::version(relayAddress()), &ProgramUnitRun::gotRelayVersion); }

// Shows the version; a version other than the supported one ends the run without a log text.
bool ProgramUnitRun::versionSupported(const QString& processor, const QByteArray& reply) {
  const QString version = versionText(reply);
  (processor == QStringLiteral("Relay") ? outcome_.unit.relayVersion : outcome_.unit.displayVersion) = version;
  show(processor + QStringLiteral(" firmware V") + version);
  if (version == SupportedVersion)
    return true;
  append(QStringLiteral(" not supported"));
  stopWithoutLogLine();
  return false;
}

void ProgramUnitRun::gotRelayVersion(const QByteArray& reply) {
  if (reply.size() != VersionReplySize)
    return fail(QStringLiteral("Could not acquire relay version"), QStringLiteral("Could not acquire relay version"));
  if (versionSupported(QStringLiteral("Relay"), reply))
    pause(VersionGap, &ProgramUnitRun::askDisplayVersion);
}

void ProgramUnitRun::askDisplayVersion() { request(request::version(displayAddress()), &ProgramUnitRun::gotDisplayVersion); }

void ProgramUnitRun::gotDisplayVersion(const QByteArray& reply) {
  if (reply.size() != VersionReplySize)
    return fail(QStringLiteral("Could not acquire display version"), QStringLiteral("Could not acquire display version"));
  if (versionSupported(QStringLiteral("Display"), reply))
    nextStep();
}

// ---- refreshDisplayCode

void ProgramUnitRun::refreshDisplayCode() {
  send(request::displayBootloadEnter(displayAddress(), relaySerialRaw_));
  if (!reopenAt(LineSettings::Slow))
    return;
  codeBlock_ = 0;
  pause(BootloaderSettle, &ProgramUnitRun::sendCodeBlock);
}

void ProgramUnitRun::sendCodeBlock() {
  request(request::displayCodeBlock(relaySerialRaw_, *DisplayCodeBlocks[size_t(codeBlock_)]), &ProgramUnitRun::gotCodeBlockAck);
}

void ProgramUnitRun::gotCodeBlockAck(const QByteArray& reply) {
  const QString failure = QStringLiteral("Could not program display ") + QString::number(codeBlock_ + 1);
  QString text;
  if (reply.size() != serial::ack::Size)
    text = failure;
  else if (quint8(reply[serial::ack::Status]) != serial::ack::Accepted || reply[serial::ack::Detail] != 0)
    text = failure + QStringLiteral("/ ") + QString::number(quint8(reply[serial::ack::Status])) + QStringLiteral("/ ") +
           QString::number(quint8(reply[serial::ack::Detail]));
  if (!text.isEmpty()) {
    // This step's failure ends the log line without a line end.
    show(text);
    logPiece(text + QStringLiteral("  "));
    stopWithoutLogLine();
    return;
  }
  if (++codeBlock_ < int(DisplayCodeBlocks.size()))
    sendCodeBlock();
  else
    pause(LeaveGap, &ProgramUnitRun::leaveBootloader);
}

void ProgramUnitRun::leaveBootloader() {
  send(request::displayBootloadLeave(relaySerialRaw_));
  pause(LeaveSettle, &ProgramUnitRun::bootloaderLeft);
}

void ProgramUnitRun::bootloaderLeft() {
  show(QStringLiteral("Display code updated"));
  if (reopenAt(LineSettings::Fast))
    nextStep();
}

// ---- writeUnitId and the memory writes

quint8 ProgramUnitRun::recordDisplayAddress() const {
  return quint8(relayAddressOf(recordUnitId_) + serial::address::DisplayOffset);
}

void ProgramUnitRun::writeUnitId() {
  if (recordUnitId_ == MasterId)
    recordUnitId_ = serial::unit_id::AliasOfOne;  // the unit stores 0x61 for a master, which addresses it as 1
  request(request::setUnitId(relaySerialRaw_, quint8(recordUnitId_)), &ProgramUnitRun::gotUnitId);
}

void ProgramUnitRun::gotUnitId(const QByteArray& reply) {
  if (reply.isEmpty() || quint8(reply[0]) != quint8(recordUnitId_))
    return fail(QStringLiteral("Could not set unit ID"), QStringLiteral("Could not set unit ID"));
  show(QStringLiteral("ID set to ") + hex2(recordUnitId_) + QStringLiteral(" hex"));
  logPiece(QStringLiteral("ID") + hex2(recordUnitId_) + QStringLiteral("H  "));
  nextStep();
}

void ProgramUnitRun::idSettle() { pause(IdSettle, &ProgramUnitRun::nextStep); }

void ProgramUnitRun::writeMemory() {
  const MemoryWrite& w = writes_[write_];
  request(request::memoryWrite(recordDisplayAddress(), w.start, w.data), &ProgramUnitRun::gotMemoryEcho);
}

void ProgramUnitRun::gotMemoryEcho(const QByteArray& reply) {
  const MemoryWrite& w = writes_[write_];
  if (reply != request_)
    return fail(w.failure, w.failureLog);
  if (!w.report.isEmpty())
    show(w.report);
  for (const QString& piece : w.logPieces)
    logPiece(piece);
  if (++write_ < writes_.size())
    writeMemory();
  else
    nextStep();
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

}  // namespace strovane

#include "moc_program_unit_run.cpp"
