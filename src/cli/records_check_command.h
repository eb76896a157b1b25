#pragma once

#include "cli/command.h"

namespace strovane::cli {

// `strovane records check FILE`: every record checked with the record editor's rules; each failing field printed.
class RecordsCheckCommand : public Command {
  Q_OBJECT
 public:
  using Command::Command;
  void start() override;
};

}  // namespace strovane::cli
