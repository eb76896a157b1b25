#pragma once

#include "sim/unit_config.h"

#include <QObject>
#include <QTimer>

#include <chrono>

namespace strovane::sim {

class SerialServer;

// A production bench on one port: a sequence of units, each plugged in for a while, then gone, then the next. The
// units' serial numbers count up from the first one's (their five serial digits, in decimal), each a healthy unit
// otherwise. With a time for each, it runs by itself; next() (SIGUSR1 in the program) moves it on by hand: a unit
// plugged in goes, or the next comes.
class BenchPlayer : public QObject {
  Q_OBJECT
 public:
  struct Script {
    int units = 1;
    std::chrono::milliseconds present{0};  // 0: until next()
    std::chrono::milliseconds gone{1000};
  };

  BenchPlayer(SerialServer& serial, const UnitConfig& first, const Script& script, QObject* parent = nullptr);

  // The first unit is on the line (the serial server starts with it): its time begins.
  void start();
  void next();

  // The unit numbered `k` from 0: the first, with its serial digits counted up by k.
  static UnitConfig unitNumber(const UnitConfig& first, int k);

 private:
  void plugNext();

  SerialServer& serial_;
  UnitConfig first_;
  Script script_;
  QTimer timer_;
  int plugged_ = 0;  // units plugged in so far
};

}  // namespace strovane::sim
