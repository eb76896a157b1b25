#include "production/program_unit_run.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "platform/timer.h"
#include "production/human_serial.h"
#include "production/production_requests.h"
#include "production/record_editor.h"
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

QString hex2(qint16 value) { return HexReadSingle(bytes({quint8(value)})); }
QString versionText(const QByteArray& reply) {
  return StringToDec(QByteArrayView(reply).sliced(serial::reply::Version, serial::reply::VersionSize), QStringLiteral("."));
}
// The human-readable serial number as the log shows it: its fifteen characters, then its variant byte as a number
// between the marks that tell how it was found.
QString marked(const QByteArray& held, QChar open, QChar close) {
  return QString::fromLatin1(held.left(15)) + open + QString::number(quint8(held.back())) + close;
}
// The relay's bus address for a unit ID byte: the alias 0x61 addresses it as 1.
qint16 relayAddressOf(qint16 idByte) { return idByte == serial::unit_id::AliasOfOne ? serial::unit_id::AliasTarget : idByte; }

}  // namespace

ProgramUnitRun::ProgramUnitRun(SerialLink& link, SerialPort& port, PortSelection& ports, const RecordEditor& records,
                               TimerFactory& timers, const Clock& clock, const ProductionFiles& files, QObject* parent)
    : QObject(parent),
      link_(link),
      port_(port),
      ports_(ports),
      records_(records),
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
  // A line lost while the unit is to answer is no answer; the step fails with its own text.
  connect(&port_, &SerialPort::openChanged, this, [this](bool open) {
    if (!open && awaiting_)
      deliver({});
  });
  steps_ = {&ProgramUnitRun::getserialnumber, &ProgramUnitRun::getversions, &ProgramUnitRun::bootloadenter,
            &ProgramUnitRun::setunitID,       &ProgramUnitRun::idSettle,    &ProgramUnitRun::setmem,
            &ProgramUnitRun::complete};
}

ProgramUnitRun::~ProgramUnitRun() {
  // The window is closing in the middle of a run: the run's log line is ended, saying so.
  if (busy_)
    logLine(QStringLiteral("Stopped: the program was closed during the run"));
}

// ---- Plumbing

void ProgramUnitRun::send(const QByteArray& payload) {
  request_ = payload;
  link_.sendserialmessage(payload);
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
  if (!then)
    return;
  productionReply_ = reply;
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
    (this->*steps_[step_])();
}

// ---- Reporting

void ProgramUnitRun::show(const QString& line) {
  logText_ += CrLf + line;
  Q_EMIT changed();
}

void ProgramUnitRun::append(const QString& text) {
  logText_ += text;
  Q_EMIT changed();
}

void ProgramUnitRun::logPiece(const QString& text) {
  const std::optional<QString> problem = log_.piece(text);
  // A log that stops taking what is written is said once; the unit is programmed all the same.
  if (problem && !logProblemShown_) {
    logProblemShown_ = true;
    show(ProgrammingLog::FileName + QStringLiteral(" could not be written: ") + *problem);
  }
}

void ProgramUnitRun::logLine(const QString& text) { logPiece(text + CrLf); }

void ProgramUnitRun::fail(const QString& label, const QString& logText) {
  qCInfo(lcRun) << "run failed:" << label;
  show(label);
  logLine(logText);
  stopWithoutLogLine();
}

// Ends a failed run whose log line has been written as its step wants it.
void ProgramUnitRun::stopWithoutLogLine() {
  log_.close();
  productionReply_.clear();
  ports_.releasePort();
  end(false);
}

void ProgramUnitRun::end(bool completed) {
  replyTimer_->stop();
  pauseTimer_->stop();
  awaiting_ = nullptr;
  afterPause_ = nullptr;
  busy_ = false;
  Q_EMIT changed();
  Q_EMIT busyChanged(false);
  Q_EMIT finished(completed);
}

bool ProgramUnitRun::reopenAt(qint32 baud) {
  const OpenResult reopened = ports_.reopenAt(baud);
  if (reopened.ok())
    return true;
  const QString text = QStringLiteral("The serial port could not be opened again at ") + QString::number(baud) +
                       QStringLiteral(" baud");
  fail(text + QStringLiteral(": ") + reopened.message, text);
  return false;
}

// ---- The click

void ProgramUnitRun::cmdProgram_Click() {
  ports_.setLineSpeed(LineSettings::Fast);
  if (ports_.selectedIndex() < 0) {
    logText_ = QStringLiteral("No serial port selected");
    Q_EMIT changed();
    return;
  }
  if (busy_ || records_.programColour() != colour::ButtonFace)
    return;
  if (!port_.isOpen()) {
    // The port chosen for the runs is closed after each one; the next opens it again.
    const OpenResult opened = ports_.reopenSelected();
    if (!opened.ok()) {
      logText_ = QStringLiteral("The serial port could not be opened: ") + opened.message;
      Q_EMIT changed();
      return;
    }
  }
  if (const auto problem = log_.open()) {
    logText_ = ProgrammingLog::FileName + QStringLiteral(" could not be opened: ") + *problem + CrLf +
               QStringLiteral("Nothing was sent to the unit.");
    Q_EMIT changed();
    return;
  }

  busy_ = true;
  logProblemShown_ = false;
  Q_EMIT busyChanged(true);
  const int recordNumber = records_.selectedIndex() + 1;
  const QDateTime now = clock_.localNow();
  logPiece(QLocale().toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') + now.time().toString(QStringLiteral("HH:mm:ss")));
  logPiece(QStringLiteral(" Rec"));
  logPiece(QStringLiteral("%1").arg(recordNumber, RecordNumberDigits, 10, QLatin1Char('0')));
  logPiece(QStringLiteral("  "));
  logText_ = QStringLiteral("Record ") + QString::number(recordNumber) + QStringLiteral(" selected to write");

  // The run writes what the grid shows now, the ID included, whatever is clicked while it runs.
  record_ = records_.check();
  recordUnitId_ = record_.RecordUnitID;
  writes_ = memoryWrites(record_);
  write_ = 0;
  if (const auto problem = output_.prepare()) {
    fail(InstanceSerialFile::FileName + QStringLiteral(" could not be opened: ") + *problem +
             QStringLiteral(". Nothing was sent to the unit."),
         QStringLiteral("Stopped: ") + InstanceSerialFile::FileName + QStringLiteral(" could not be opened"));
    return;
  }
  step_ = 0;
  (this->*steps_[0])();
}

// ---- getserialnumber

void ProgramUnitRun::getserialnumber() {
  relaySerialBytes_.fill(0);
  request(request::relayIdentity(), &ProgramUnitRun::gotRelayIdentity);
}

void ProgramUnitRun::gotRelayIdentity(const QByteArray& reply) {
  if (reply.size() != RelayIdentitySize)
    return fail(QStringLiteral("Could not acquire relay serial number"), QStringLiteral("Could not acquire relay serial number"));
  relaySerialRaw_ = reply.mid(ReplyData, 4);
  for (int i = 0; i < 4; ++i)
    relaySerialBytes_[size_t(i)] = qint16(quint8(relaySerialRaw_[i]));
  relaySerialHex_ = HexReadMany(relaySerialRaw_);
  unitIdByte_ = qint16(quint8(reply[ReplyUnitIdByte]));
  unitAddress_ = relayAddressOf(unitIdByte_);
  logText_ = QStringLiteral("Unit found ID ") + hex2(unitIdByte_) + CrLf + QStringLiteral("  - Relay ") + relaySerialHex_;
  Q_EMIT changed();
  logPiece(relaySerialHex_ + QStringLiteral("  "));
  // The display answers at the unit ID + 128: an ID byte above 127 leaves it no address.
  if (unitIdByte_ > HighestUnitIdByte)
    return fail(QStringLiteral("Unit ID ") + hex2(unitIdByte_) + QStringLiteral(" hex is not a valid unit ID (00 to 7F)"),
                QStringLiteral("Invalid unit ID ") + hex2(unitIdByte_));
  request(request::displaySerial(displayAddress()), &ProgramUnitRun::gotDisplaySerial);
}

void ProgramUnitRun::gotDisplaySerial(const QByteArray& reply) {
  if (reply.size() == DisplaySerialSize) {
    displaySerialHex_ = HexReadMany(QByteArrayView(reply).sliced(ReplyData, 4));
    show(QStringLiteral("  - Display ") + displaySerialHex_);
    logPiece(displaySerialHex_ + QStringLiteral("  "));
    if (relaySerialHex_.right(5) != displaySerialHex_.right(5))
      return fail(QStringLiteral("Relay and display serial numbers are not the same"), QStringLiteral("Serial number mismatch"));
    request(request::humanSerialRead(relayAddress()), &ProgramUnitRun::gotHumanSerial);
    return;
  }
  // No display: perhaps it waits in its bootloader, which answers only at 9600 baud.
  if (!reopenAt(LineSettings::Slow))
    return;
  request(request::displayBootloaderProbe(relaySerialRaw_), &ProgramUnitRun::gotBootloaderProbe);
}

void ProgramUnitRun::gotBootloaderProbe(const QByteArray& reply) {
  const bool inBootloader = reply == request_;
  ports_.releasePort();
  ports_.setLineSpeed(LineSettings::Fast);
  if (inBootloader) {
    show(QStringLiteral("Display in bootload - use full bootload program"));
    logLine(QStringLiteral("Display in bootload"));
  } else {
    show(QStringLiteral("Could not acquire display serial number"));
    logLine(QStringLiteral("Could not acquire display serial number"));
  }
  stopWithoutLogLine();
}

void ProgramUnitRun::gotHumanSerial(const QByteArray& reply) {
  if (reply.size() != HumanSerialReplySize)
    return fail(QStringLiteral("Could not acquire human readable serial number"),
                QStringLiteral("Could not acquire human readable serial number"));
  const QByteArray held = reply.mid(ReplyData);
  humanSerial_ = QString::fromLatin1(held);
  const ExpectedSerial expected = expectedHumanSerial(relaySerialHex_);
  expectedSerial_ = expected.bytes;
  expectedModel_ = expected.model;
  if (!expected.inRange) {
    humanSerial_ = marked(held, QLatin1Char('*'), QLatin1Char('*'));
  } else if (!expectedSerial_.isEmpty() && held != expectedSerial_) {
    send(request::humanSerialWrite(relayAddress(), relaySerialRaw_, expectedSerial_));
    pause(HumanSerialSettle, &ProgramUnitRun::readHumanSerialAgain);
    return;
  } else if (!expectedSerial_.isEmpty()) {
    humanSerial_ = marked(held, QLatin1Char('('), QLatin1Char(')'));
  }
  checkUnitType();
}

void ProgramUnitRun::readHumanSerialAgain() {
  request(request::humanSerialRead(relayAddress()), &ProgramUnitRun::gotHumanSerialAgain);
}

void ProgramUnitRun::gotHumanSerialAgain(const QByteArray& reply) {
  if (reply.size() != HumanSerialReplySize)
    return fail(QStringLiteral("Could not obtain human readable serial number"),
                QStringLiteral("Could not obtain human readable serial number"));
  const QByteArray held = reply.mid(ReplyData);
  humanSerial_ = QString::fromLatin1(held);
  if (held != expectedSerial_)
    return fail(QStringLiteral("Could not validate human readable serial number"),
                QStringLiteral("Could not validate human readable serial number"));
  humanSerial_ = marked(held, QLatin1Char('['), QLatin1Char(']'));
  checkUnitType();
}

void ProgramUnitRun::checkUnitType() {
  show(QStringLiteral("  - Human ") + humanSerial_);
  logPiece(humanSerial_ + QStringLiteral("   "));
  if (!modelMatchesType(expectedModel_, record_.rows[Type].value))
    return fail(QStringLiteral("Incorrect unit type"), QStringLiteral("Incorrect unit type"));
  nextStep();
}

// ---- getversions

void ProgramUnitRun::getversions() { request(request::version(relayAddress()), &ProgramUnitRun::gotRelayVersion); }

// Shows the version; a version other than the supported one ends the run without a log text.
bool ProgramUnitRun::versionSupported(const QString& processor, const QByteArray& reply) {
  const QString version = versionText(reply);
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

// ---- bootloadenter

void ProgramUnitRun::bootloadenter() {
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

// ---- setunitID and the memory writes

quint8 ProgramUnitRun::recordDisplayAddress() const {
  return quint8(relayAddressOf(recordUnitId_) + serial::address::DisplayOffset);
}

void ProgramUnitRun::setunitID() {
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

void ProgramUnitRun::setmem() {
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
    setmem();
  else
    nextStep();
}

void ProgramUnitRun::complete() {
  show(QStringLiteral("PROGRAMMING COMPLETE"));
  logLine(QStringLiteral("OK"));
  log_.close();
  QStringList values;
  for (int row = 0; row < InstanceSerialFile::ValueCount; ++row)
    values.append(record_.rows[size_t(row)].value);
  if (const auto problem = output_.append(values, humanSerial_))
    show(QStringLiteral("The unit is programmed, but ") + InstanceSerialFile::FileName +
         QStringLiteral(" could not be written: ") + *problem);
  ports_.releasePort();
  end(true);
}

}  // namespace strovane
