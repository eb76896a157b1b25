#pragma once

#include "cli/command.h"
#include "cli/port_argument.h"
#include "session/unit_identification.h"

namespace strovane::cli {

// `strovane identify`: the session's identification of the unit on the port (both processors, as Poll Start shows
// them), rendered: a line and a `processor` event for each, and the result.
class IdentifyCommand : public Command {
  Q_OBJECT
 public:
  explicit IdentifyCommand(const CommandContext& context, QObject* parent = nullptr);
  ~IdentifyCommand() override;

  void start() override;
  void interrupt() override;

 private:
  void onFinished(const UnitIdentification::Outcome& outcome);

  PortChoice port_;
};

}  // namespace strovane::cli
