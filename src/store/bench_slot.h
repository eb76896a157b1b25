#pragma once

#include <QString>

namespace strovane {

// One slot of a station (one serial port of a bench) as the line sees it: what its tile shows now.
struct BenchSlot {
  QString port;   // its device path
  QString state;  // "stopped", "no_port", "waiting", "claiming", "running", "passed", "failed", "refused", "unplugged"
  QString batch;  // the record file it programs from (the SHA-256 of its bytes); empty before one is open
  int record = 0;  // the record being or last programmed, from 1; 0: none
  QString instance;
  QString relaySerial;  // of the unit there, or the last one
  QString step;         // running: the step under way, by runStepName()
  QString text;         // passed: the unit's human-readable serial number; otherwise why, when there is a why
  friend bool operator==(const BenchSlot&, const BenchSlot&) = default;
};

}  // namespace strovane
