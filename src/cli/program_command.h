#pragma once

#include "cli/command.h"
#include "production/program_unit_run.h"
#include "session/claimed_run.h"

#include <optional>

namespace strovane::cli {

// `strovane program`: the window's Program Unit run for one record of a record file. Everything that can be checked
// without the unit is checked first (the file, the record number or name, the record's fields, the port), so that
// bad input sends nothing. Each line the run shows on the window's log label is a message here, and each step's start
// and end an event; the programming log
// and the record output file get the window's lines. With the record store, the record is claimed first (a record
// another bench holds or has programmed sends nothing, unless --rework confirms a rework), and the command ends once
// the run's result is in the store or in the journal.
class ProgramCommand : public Command {
  Q_OBJECT
 public:
  using Command::Command;

  void start() override;
  void interrupt() override;

 private:
  // The record's index in the file; nothing when the command has ended over it.
  std::optional<int> chooseRecord();
  void startNext();
  // The unit's port as --port names it; nothing (and the command ended) when there is none.
  std::optional<QString> portPath();
  // Follows the run and the store: the run's lines and steps, the claim, the result written.
  void watchRun();
  void onEnded(const ClaimedRunEnd& end);
  void onRefused(const Claim& claim);
  void ran(const ClaimedRunEnd& end);
};

// The exit code of a run's outcome.
ExitCode exitCodeOf(const RunOutcome& outcome);
// A conflict's kind, as the JSON outputs name it: "two_units" (Conflict), "bound_to_this_unit" (ConflictUnknown).
QString conflictKindToken(WriteOutcome outcome);

}  // namespace strovane::cli
