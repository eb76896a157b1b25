#include "sim/serial_server.h"

#include "serial/protocol.h"
#include "sim/trace_log.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSerial, "strovane.sim.serial")

namespace strovane::sim {

namespace {
constexpr int ReadChunk = 4096;
// Bytes nobody reads (the tool has the port closed) are dropped beyond this, as a line would lose them.
constexpr qsizetype MaxUnsent = 64 * 1024;
constexpr quint32 NoiseSeed = 0x2545F491;
constexpr int NoiseShiftA = 13;
constexpr int NoiseShiftB = 17;
constexpr int NoiseShiftC = 5;
constexpr quint8 ChecksumError = 1;

// The notifier may be the sender of the signal being handled, so it goes later, switched off now.
void retire(std::unique_ptr<QSocketNotifier>& notifier) {
  if (!notifier)
    return;
  notifier->setEnabled(false);
  notifier.release()->deleteLater();
}
}  // namespace

SerialServer::SerialServer(const UnitConfig& config, const Faults& faults, QObject* parent)
    : QObject(parent), plugged_(0), faults_(faults), noise_(NoiseSeed) {
  units_.push_back(std::make_unique<UnitModel>(config, faults));
  pollTimer_.setInterval(UnitModel::PollInterval);
  connect(&pollTimer_, &QTimer::timeout, this, &SerialServer::poll);
  connect(&paceAlarm_, &PreciseAlarm::fired, this, &SerialServer::releasePaced);
}

void SerialServer::setFaults(const Faults& faults) {
  faults_ = faults;
  for (const auto& unit : units_)
    unit->setFaults(faults);
}

int SerialServer::plugIn(const UnitConfig& config) {
  units_.push_back(std::make_unique<UnitModel>(config, faults_));
  plugIn(int(units_.size()) - 1);
  return last_;
}

void SerialServer::plugIn(int unit) {
  Q_ASSERT(unit >= 0 && unit < int(units_.size()));
  unplug();
  plugged_ = last_ = unit;
  qCDebug(lcSerial) << "unit" << unit << "plugged in";
}

// A cable pulled mid-answer: what had not yet crossed the line is lost with it. A frame the unit had half heard is
// lost too.
void SerialServer::unplug() {
  if (!plugged_)
    return;
  qCDebug(lcSerial) << "unit" << *plugged_ << "unplugged";
  plugged_.reset();
  leaving_.clear();
  paceAlarm_.cancel();
  decoder_ = serial::FrameDecoder();
}

SerialServer::~SerialServer() {
  readable_.reset();
  writable_.reset();
}

bool SerialServer::start(const QString& linkPath) {
  if (!pty_.open()) {
    error_ = pty_.errorString();
    return false;
  }
  if (!linkPath.isEmpty() && !link_.make(linkPath, pty_.devicePath())) {
    error_ = link_.errorString();
    pty_.close();
    return false;
  }
  readable_ = std::make_unique<QSocketNotifier>(pty_.masterFd(), QSocketNotifier::Read);
  connect(readable_.get(), &QSocketNotifier::activated, this, &SerialServer::onReadable);
  writable_ = std::make_unique<QSocketNotifier>(pty_.masterFd(), QSocketNotifier::Write);
  writable_->setEnabled(false);
  connect(writable_.get(), &QSocketNotifier::activated, this, &SerialServer::flushWrites);
  pollTimer_.start();
  qCDebug(lcSerial) << "serving" << pty_.devicePath();
  return true;
}

void SerialServer::closeLine() {
  if (!pty_.isOpen())
    return;
  retire(readable_);
  retire(writable_);
  pollTimer_.stop();
  paceAlarm_.cancel();
  leaving_.clear();
  unsent_.clear();
  pty_.close();
  link_.remove();
  qCDebug(lcSerial) << "line closed";
  Q_EMIT lineClosed();
}

void SerialServer::onReadable() {
  char buffer[ReadChunk];
  ssize_t n = 0;
  while (pty_.isOpen() && (n = ::read(pty_.masterFd(), buffer, sizeof buffer)) > 0) {
    const QByteArray chunk(buffer, qsizetype(n));
    const qint32 baud = pty_.baud();
    if (pacing_) {
      // The request is handled now, but the unit answers only once its last byte would have crossed the line,
      // and the answer takes its own time across.
      answerFrom_ = inbound_.book(WirePace::Clock::now(), chunk.size(), baud);
      receive(chunk, baud);
      answerFrom_.reset();
    } else {
      receive(chunk, baud);
    }
  }
}

void SerialServer::receive(const QByteArray& bytes, qint32 baud) {
  for (char byte : bytes) {
    if (!pty_.isOpen())
      return;
    if (std::optional<serial::FrameContent> frame = decoder_.push(byte))
      handleFrame(*frame, baud);
  }
}

void SerialServer::handleFrame(const serial::FrameContent& frame, qint32 baud) {
  if (trace_)
    trace_->serialRequest(frame.bytes, baud);
  if (!frame.checksumOk())
    return;
  if (!plugged_)
    return;
  const QByteArray request = frame.payload();
  Q_EMIT requestArrived(request);
  if (!plugged_)
    return;  // unplugged as the request arrived: nobody hears it
  Outcome outcome = units_[std::size_t(*plugged_)]->handle(request, baud);
  if (outcome.cutLine) {
    Q_EMIT requestHandled(request, {});
    closeLine();
    return;
  }
  send(outcome.replies);
  Q_EMIT requestHandled(request, outcome.replies);
}

void SerialServer::poll() {
  if (plugged_)
    send(units_[std::size_t(*plugged_)]->pollReplies(pty_.baud()));
}

void SerialServer::send(const QList<QByteArray>& replies) {
  for (const QByteArray& reply : replies) {
    QByteArray wire = lineNoise(faults_.garbageBeforeReply);
    wire += faults_.badChecksum ? serial::encodeFrame(reply, quint8(serial::checksum(reply) + ChecksumError))
                                : serial::encodeFrame(reply);
    transmit(wire);
  }
}

void SerialServer::transmit(const QByteArray& wireBytes) {
  if (!pacing_) {
    writeOut(wireBytes);
    return;
  }
  const auto from = answerFrom_.value_or(WirePace::Clock::now());
  leaving_.push_back({outbound_.book(from, wireBytes.size(), pty_.baud()), wireBytes});
  schedulePaced();
}

void SerialServer::writeOut(const QByteArray& wireBytes) {
  if (!pty_.isOpen())
    return;
  unsent_ += wireBytes;
  if (unsent_.size() > MaxUnsent)
    unsent_ = unsent_.last(MaxUnsent);
  flushWrites();
}

void SerialServer::flushWrites() {
  while (!unsent_.isEmpty() && pty_.isOpen()) {
    const ssize_t n = ::write(pty_.masterFd(), unsent_.constData(), size_t(unsent_.size()));
    if (n > 0) {
      unsent_.remove(0, qsizetype(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      break;
    } else {
      qCWarning(lcSerial) << "write to the pseudo-terminal failed; dropping" << unsent_.size() << "bytes";
      unsent_.clear();
    }
  }
  if (writable_)
    writable_->setEnabled(!unsent_.isEmpty());
}

// The alarm fires when the earliest paced answer has crossed the line.
void SerialServer::schedulePaced() {
  if (leaving_.empty())
    paceAlarm_.cancel();
  else
    paceAlarm_.setAt(leaving_.front().due);
}

void SerialServer::releasePaced() {
  const auto now = WirePace::Clock::now();
  while (!leaving_.empty() && leaving_.front().due <= now) {
    const QByteArray bytes = std::move(leaving_.front().bytes);
    leaving_.pop_front();
    writeOut(bytes);
  }
  if (pty_.isOpen())
    schedulePaced();
}

// Line noise from a fixed-seed xorshift generator, so a run can be repeated. The frame marker byte 0x10
// is left out, so the noise ends before the next frame starts.
QByteArray SerialServer::lineNoise(int count) {
  QByteArray noise;
  noise.reserve(count);
  while (noise.size() < count) {
    noise_ ^= noise_ << NoiseShiftA;
    noise_ ^= noise_ >> NoiseShiftB;
    noise_ ^= noise_ << NoiseShiftC;
    const char byte = char(noise_);
    if (byte != serial::frame::Dle)
      noise.append(byte);
  }
  return noise;
}

}  // namespace strovane::sim

#include "moc_serial_server.cpp"
