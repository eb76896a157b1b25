#include "sim/bench_player.h"

#include "sim/serial_server.h"

namespace strovane::sim {

namespace {
constexpr int SerialDigitsBase = 100000;  // five decimal digits
// The serial number's last five hex digits read as decimal, as the tool reads them.
int serialDigits(const SerialNumber& serial) {
  return (serial[1] & 0x0F) * 10000 + (serial[2] >> 4) * 1000 + (serial[2] & 0x0F) * 100 + (serial[3] >> 4) * 10 +
         (serial[3] & 0x0F);
}
quint8 twoDigits(int n) { return quint8((n / 10 % 10) << 4 | n % 10); }
}  // namespace

BenchPlayer::BenchPlayer(SerialServer& serial, const UnitConfig& first, const Script& script, QObject* parent)
    : QObject(parent), serial_(serial), first_(first), script_(script) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &BenchPlayer::next);
}

UnitConfig BenchPlayer::unitNumber(const UnitConfig& first, int k) {
  if (k == 0)
    return first;
  const int digits = (serialDigits(first.relaySerial) + k) % SerialDigitsBase;
  const SerialNumber serial{first.relaySerial[0], quint8((first.relaySerial[1] & 0xF0) | digits / 10000),
                            twoDigits(digits / 100), twoDigits(digits)};
  return UnitConfig::healthy(serial);
}

// The serial server starts with the first unit on the line.
void BenchPlayer::start() {
  plugged_ = 1;
  if (script_.present.count() > 0)
    timer_.start(script_.present);
}

void BenchPlayer::plugNext() {
  if (plugged_ >= script_.units)
    return;  // the bench has no more units
  serial_.plugIn(unitNumber(first_, plugged_));
  ++plugged_;
  if (script_.present.count() > 0)
    timer_.start(script_.present);
}

void BenchPlayer::next() {
  timer_.stop();
  if (serial_.plugged()) {
    serial_.unplug();
    if (script_.gone.count() > 0 && script_.present.count() > 0)
      timer_.start(script_.gone);
    return;
  }
  plugNext();
}

}  // namespace strovane::sim

#include "moc_bench_player.cpp"
