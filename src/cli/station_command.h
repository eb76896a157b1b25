#pragma once

#include "cli/command.h"
#include "session/station_slot.h"

#include <QHash>
#include <QList>

#include <memory>

class QSocketNotifier;

namespace strovane::cli {

// `strovane station`: a slot on each port given, programming units hands-free from one record file until Ctrl-C.
// Each slot's events are a line each (with --json a "slot" event each). Ctrl-C (or SIGTERM) starts no new unit; each
// run under way ends as a Ctrl-C of `strovane program` ends it, keeping the identity rules; then every slot is
// reported and the command ends. With --scan, each line of standard input is a scan: a record's Instance or number,
// for the next unit on the only waiting slot.
class StationCommand : public Command {
  Q_OBJECT
 public:
  explicit StationCommand(const CommandContext& context, QObject* parent = nullptr);
  ~StationCommand() override;

  void start() override;
  void interrupt() override;

 private:
  void onSlotChanged(int slot);
  void readScans();
  void report();

  QList<SlotState> shown_;  // each slot's state as last printed
  std::unique_ptr<QSocketNotifier> scans_;
  QByteArray scanBuffer_;
  bool stopping_ = false;
};

// The line a slot's state is printed as: "/dev/ttyUSB0: PASS record 3 (Rack A3) into unit 7D101234, KVB3101234_R501(1)".
QString slotLine(const SlotState& state);

}  // namespace strovane::cli
