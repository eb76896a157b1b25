#pragma once

#include "cli/command.h"

namespace strovane::cli {

// `strovane ports`: the serial ports as the window lists them.
class PortsCommand : public Command {
  Q_OBJECT
 public:
  using Command::Command;
  void start() override;
};

}  // namespace strovane::cli
