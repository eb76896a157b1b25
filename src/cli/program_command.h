#pragma once

#include "cli/command.h"
#include "production/program_unit_run.h"

namespace strovane::cli {

// `strovane program`: the window's Program Unit run for one record of a record file. Everything that can be checked
// without the unit is checked first (the file, the record number or name, the record's fields, the port), so that
// bad input sends nothing. Each line the run shows on the window's log label is a message here; the programming log
// and the record output file get the window's lines.
class ProgramCommand : public Command {
  Q_OBJECT
 public:
  using Command::Command;

  void start() override;
  void interrupt() override;

 private:
  // The record's index in the file; nothing when the command has ended over it.
  std::optional<int> chooseRecord();
  void onRunChanged();
  void onRunFinished(const RunOutcome& outcome);
  void showLines(const QString& text, qsizetype upTo);

  QString labelText_;       // the log label as last seen
  qsizetype shownLines_ = 0;  // of its lines, those said
};

// The exit code of a run's outcome.
ExitCode exitCodeOf(const RunOutcome& outcome);

}  // namespace strovane::cli
