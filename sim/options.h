#pragma once

#include "sim/bench_player.h"
#include "sim/ethernet_config.h"
#include "sim/faults.h"
#include "sim/unit_config.h"

#include <QString>

#include <optional>

class QCommandLineParser;

// The command line of strovane-unit-sim.
namespace strovane::sim {

struct SimOptions {
  UnitConfig unit;
  BenchPlayer::Script bench;  // one unit, there all the time, unless told otherwise
  Faults faults;
  EthernetConfig ethernet;
  bool udp = false;   // serve the Ethernet side too
  int ethernetModules = 1;  // modules on the network: the first as configured, the others its siblings
  bool pace = false;  // bytes take their wire time at the line speed
  QString serialLink;
  QString tracePath;
};

// Declares every option (and --help) on the parser.
void addSimOptions(QCommandLineParser& parser);

// Reads the options the parser holds; nothing, with the reason in *error, when a value is malformed.
std::optional<SimOptions> readSimOptions(const QCommandLineParser& parser, QString* error);

}  // namespace strovane::sim
